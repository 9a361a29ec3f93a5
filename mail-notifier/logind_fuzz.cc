// Outside input of the daemon: what a session's fields hold (a terminal
// name comes from the program that opened the session).  Whatever they
// hold, the record made stays in bounds and is made only for a session
// that counts.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "logind.h"
#include "logind_testutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // class, state, terminal and user name, one a line.
  std::vector<std::string> f(1);
  for (size_t i = 0; i < size; i++)
    if (data[i] == '\n' && f.size() < 4)
      f.emplace_back();
    else
      f.back() += static_cast<char>(data[i]);
  f.resize(4);
  const logind_source *src = &lt_source;
  ts_world.sessions = {{"1", 7, f[0], f[1], f[2]}};
  ts_world.users = {{7, f[3]}};

  struct utmp records[2] = {};
  int32_t count = 0;
  char **ids;
  int n = logind_list(src, &ids);
  if (logind_append(src, ids, n, records, &count, 2, nullptr) != 0) abort();
  logind_release(ids, n);
  if (count > 1) abort();
  if (count == 1) {
    const struct utmp &r = records[0];
    std::string line(r.ut_line, strnlen(r.ut_line, sizeof r.ut_line));
    std::string user(r.ut_user, strnlen(r.ut_user, sizeof r.ut_user));
    std::string tty = f[2].c_str();
    if (strcmp(f[0].c_str(), "user") != 0 ||
        strcmp(f[1].c_str(), "closing") == 0 || line.empty() ||
        (tty != line && tty != "/dev/" + line) || user != f[3].c_str())
      abort();
  }
  return 0;
}
