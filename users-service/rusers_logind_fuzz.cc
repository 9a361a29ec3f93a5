// The logind reader on any sessions: a fake sd-login whose sessions, fields
// and users come from the input, one session a line of tab-separated
// fields (id, uid, class, state, tty, remote host, start in microseconds,
// user name); a field left out is one the session lacks, "!" one whose
// call fails.  Then the session-file reader on the same bytes.  What the
// reader keeps is in start order, and marking each kept session by its own
// user and line names them all.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rusers_logind.h"
#include "scratch.h"

namespace {

struct fake_session {
  std::vector<std::string> fields;  // id first
};
std::vector<fake_session> world;

enum { F_ID, F_UID, F_CLASS, F_STATE, F_TTY, F_HOST, F_START, F_NAME };

const fake_session *find(const char *id)
{
  for (const fake_session &s : world)
    if (s.fields[F_ID] == id) return &s;
  return nullptr;
}

// -ENODATA for a field left out, -ENXIO for "!", else 0 with *text set.
int field(const char *id, int which, const std::string **text)
{
  const fake_session *s = find(id);
  if (s == nullptr) return -ENXIO;
  if (s->fields.size() <= static_cast<size_t>(which) ||
      s->fields[which].empty())
    return -ENODATA;
  if (s->fields[which] == "!") return -ENXIO;
  *text = &s->fields[which];
  return 0;
}

int get_text(const char *id, int which, char **out)
{
  const std::string *t;
  int r = field(id, which, &t);
  if (r < 0) return r;
  *out = strdup(t->c_str());
  return *out != nullptr ? 0 : -ENOMEM;
}

int fake_sessions(char ***ids)
{
  *ids = static_cast<char **>(calloc(world.size() + 1, sizeof **ids));
  if (*ids == nullptr) return -ENOMEM;
  for (size_t i = 0; i < world.size(); i++)
    (*ids)[i] = strdup(world[i].fields[F_ID].c_str());
  return static_cast<int>(world.size());
}

int fake_uid(const char *id, uid_t *uid)
{
  const std::string *t;
  int r = field(id, F_UID, &t);
  if (r < 0) return r;
  *uid = static_cast<uid_t>(strtoul(t->c_str(), nullptr, 10));
  return 0;
}

int fake_class(const char *id, char **t)
{
  return get_text(id, F_CLASS, t);
}
int fake_state(const char *id, char **t)
{
  return get_text(id, F_STATE, t);
}
int fake_tty(const char *id, char **t)
{
  return get_text(id, F_TTY, t);
}
int fake_host(const char *id, char **t)
{
  return get_text(id, F_HOST, t);
}

int fake_start(const char *id, uint64_t *usec)
{
  const std::string *t;
  int r = field(id, F_START, &t);
  if (r < 0) return r;
  *usec = strtoull(t->c_str(), nullptr, 10);
  return 0;
}

// The user of a uid is the name field of the first session with that uid.
int fake_getpwuid_r(uid_t uid, struct passwd *pw, char *buf, size_t len,
                    struct passwd **result)
{
  *result = nullptr;
  for (const fake_session &s : world) {
    if (s.fields.size() <= F_NAME || s.fields[F_NAME].empty() ||
        static_cast<uid_t>(strtoul(s.fields[F_UID].c_str(), nullptr, 10)) !=
            uid)
      continue;
    if (s.fields[F_NAME].size() >= len) return ERANGE;
    memset(pw, 0, sizeof *pw);
    memcpy(buf, s.fields[F_NAME].c_str(), s.fields[F_NAME].size() + 1);
    pw->pw_name = buf;
    pw->pw_uid = uid;
    *result = pw;
    return 0;
  }
  return 0;
}

const rusers_session_source fake_source = {
    .running = [] { return true; },
    .sessions = fake_sessions,
    .uid = fake_uid,
    .session_class = fake_class,
    .state = fake_state,
    .tty = fake_tty,
    .remote_host = fake_host,
    .start_time = fake_start,
    .getpwuid_r = fake_getpwuid_r,
};

void parse(const char *text, size_t size)
{
  world.clear();
  std::string line;
  for (size_t i = 0; i <= size; i++) {
    if (i < size && text[i] != '\n') {
      line += text[i];
      continue;
    }
    fake_session s;
    size_t at = 0;
    for (;;) {
      size_t tab = line.find('\t', at);
      s.fields.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    // sd-login's ids are file names: no NUL inside.
    if (s.fields[F_ID].find('\0') == std::string::npos)
      world.push_back(std::move(s));
    line.clear();
  }
}

// Static: as the service's, a scan of RUSERS_LOGIND_MAX entries is too big
// for the stack.
rusers_logind_scan scan;

std::string folder;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const char *text = reinterpret_cast<const char *>(data);
  parse(text, size);
  size_t n = rusers_logind_read(&fake_source, &scan);
  if (n != scan.count || n > world.size()) abort();
  for (size_t i = 0; i + 1 < n; i++)
    if (scan.entries[i].start > scan.entries[i + 1].start) abort();
  if (rusers_logind_unnamed(&scan) != n) abort();
  for (size_t i = 0; i < n; i++)
    rusers_logind_mark(&scan, scan.entries[i].user, scan.entries[i].line);
  if (rusers_logind_unnamed(&scan) != 0) abort();

  // The same bytes as a session's file.
  if (folder.empty()) {
    static ts_scratch scratch("rusers_logind_fuzz_");
    if (scratch.path.empty()) abort();
    folder = scratch.path + "/";
  }
  std::string file = folder + "c1";
  FILE *out = fopen(file.c_str(), "w");
  if (out == nullptr) abort();
  if (size > 0) fwrite(data, 1, size, out);
  fclose(out);
  uint64_t usec;
  int r = rusers_logind_start_time(folder.c_str(), "c1", &usec);
  uint64_t direct;
  bool has = rusers_logind_realtime(text, size, &direct) == 0;
  if ((r == 0) != has || (has && usec != direct)) abort();
  return 0;
}
