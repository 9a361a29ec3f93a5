// Outside input of the daemon from the datagram to the notice: the
// datagram as the receive loop takes it (the user, the offset and the path
// form), then the excerpt the notice child reads from the file it names.
// The input is the datagram, a newline, and the bytes of the mail files,
// which stand in a folder of the run's own that is the spool here; the
// first "%S" in the datagram becomes that folder's path.  Whatever they
// hold, nothing outside that folder or the user's home is read, and the
// terminal never gets a byte that could start a control sequence.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mailpingd.h"
#include "notice.h"
#include "scratch.h"

namespace {

std::string spool;  // the run's own folder, made by set_up

// The notice child's reading, with the daemon's rights (the identity is
// not the fuzzer's to change).
void read_notice(const notice_host *, notice_state *, const struct utmp *u,
                 const notice_mail *mail)
{
  char name[NOTICE_NAME + 1] = {};
  memcpy(name, u->ut_user, NOTICE_NAME);
  struct passwd *pw = getpwnam(name);
  if (pw == nullptr) return;
  notice_user who = {name, pw->pw_uid, pw->pw_gid};
  char *out = nullptr;
  size_t out_len = 0;
  FILE *tty = open_memstream(&out, &out_len);
  if (tty == nullptr) abort();
  notice_read_mail(tty, &who, mail, "\r\n");
  fclose(tty);
  for (size_t i = 0; i < out_len; i++) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 0x80 || (c < 0x20 && !(c >= 0x09 && c <= 0x0d))) abort();
  }
  free(out);
}

void quiet(int, const char *, va_list) {}

mailpingd_host fuzz_host;

void clean_up()
{
  ts_scratch_remove(spool);
}

void set_up()
{
  spool = ts_scratch_make("mailpingd-fuzz-");
  // Paths, not a change of folder: libFuzzer reads the seeds by the names
  // it was given, which may be relative.
  if (spool.empty() || symlink("box", (spool + "/link").c_str()) != 0 ||
      mkfifo((spool + "/fifo").c_str(), 0600) != 0)
    abort();
  atexit(clean_up);
  fuzz_host = mailpingd_system_host();
  fuzz_host.spool_dir = spool.c_str();
  fuzz_host.notice.spool_dir = spool.c_str();
  fuzz_host.notice.spool_alias = nullptr;
  fuzz_host.notice.vlog = quiet;
  fuzz_host.notice.notify = read_notice;
  mailpingd_init(&fuzz_host);
  // The cache: root's session and the fuzzer's own user's.
  auto *cache = static_cast<struct utmp *>(calloc(2, sizeof(struct utmp)));
  if (cache == nullptr) abort();
  struct passwd *me = getpwuid(geteuid());
  const char *names[] = {"root", me != nullptr ? me->pw_name : "root"};
  for (int i = 0; i < 2; i++) {
    cache[i].ut_type = USER_PROCESS;
    strncpy(cache[i].ut_user, names[i], sizeof cache[i].ut_user);
    memcpy(cache[i].ut_line, "pts/1", 5);
  }
  mailpingd_g.session_cache = cache;
  mailpingd_g.session_count = 2;
  mailpingd_g.cache_bytes = 2 * sizeof(struct utmp);
}

void write_file(const char *name, const uint8_t *data, size_t size)
{
  FILE *f = fopen((spool + "/" + name).c_str(), "wb");
  if (f == nullptr) abort();
  fwrite(data, 1, size, f);
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool ready = (set_up(), true);
  (void)ready;
  const uint8_t *nl = static_cast<const uint8_t *>(memchr(data, '\n', size));
  size_t n = nl != nullptr ? static_cast<size_t>(nl - data) : size;
  const uint8_t *mail = nl != nullptr ? nl + 1 : data + size;
  size_t mail_len = static_cast<size_t>(data + size - mail);
  write_file("box", mail, mail_len);
  write_file("root", mail, mail_len);
  std::string datagram(reinterpret_cast<const char *>(data), n);
  size_t token = datagram.find("%S");
  if (token != std::string::npos) datagram.replace(token, 2, spool);

  struct sockaddr_in from = {};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // As the receive loop hands it over: at most one byte more than is taken
  // whole.
  n = datagram.size() < NOTICE_DATAGRAM_MAX + 1 ? datagram.size()
                                                : NOTICE_DATAGRAM_MAX + 1;
  mailpingd_take(datagram.data(), n,
                 reinterpret_cast<const struct sockaddr *>(&from), sizeof from);
  return 0;
}
