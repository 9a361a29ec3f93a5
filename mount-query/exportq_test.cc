/*
 * Checks the exportq command line at two levels. The first test calls exportq_main in-process with
 * a host record whose host name function fails, and compares the return value and the captured
 * texts. The second hands a table of argument lists to ts_check_row for the binary at EXPORTQ_BIN.
 * The usage text serves both the help rows, which expect it alone with status 0, and the
 * bad-option rows, which expect it after an error line with status 1.
 */
#include "exportq.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "capture.h"
#include "rows.h"

namespace {

TEST(ExportqMain, LocalNameUnavailable)
{
  exportq_host host = exportq_system_host;
  // Only this function is replaced; the copy keeps the system's others. It sets errno because the
  // expected message ends in the system's text for EFAULT.
  host.get_host_name = [](char *, size_t) {
    errno = EFAULT;
    return -1;
  };
  char prog[] = "exportq", opt[] = "-d";
  char *argv[] = {prog, opt, nullptr};
  ts_capture out, err;
  EXPECT_EQ(1, exportq_main(2, argv, out.f, err.f, &host));
  EXPECT_EQ("", out.text());
  EXPECT_EQ("getting hostname: Bad address\n", err.text());
}

const std::string usage =
    "Usage: exportq [-adehv4]\n"
    "       [--all] [--directories] [--exports] [--nfs4]\n"
    "       [--no-headers] [--json] [--help] [--version] [host]\n";

// The command line of the real binary, where no server is reached.
TEST(ExportqBinary, CommandLine)
{
  // Some rows combine conditions to pin their order: "-e --all a b" has two modes and two
  // operands, and the mode message wins; "-a -d -v" prints the version, so the mode conflict must
  // not be reported before -v is seen.
  const ts_row rows[] = {
      {"help", {"-h"}, "", 0, usage, ""},
      {"help long, later options unread", {"--help", "-x"}, "", 0, usage, ""},
      {"help prefix", {"--he"}, "", 0, usage, ""},
      {"version", {"-v"}, "", 0, "Velmora 2.2beta46\n", ""},
      {"version before the mode rule",
       {"-a", "-d", "-v"},
       "",
       0,
       "Velmora 2.2beta46\n",
       ""},
      {"version long",
       {"--version", "a", "b"},
       "",
       0,
       "Velmora 2.2beta46\n",
       ""},
      {"unknown letter",
       {"-x"},
       "",
       1,
       "",
       "exportq: invalid option -- 'x'\n" + usage},
      {"unknown long",
       {"--bogus"},
       "",
       1,
       "",
       "exportq: unrecognized option '--bogus'\n" + usage},
      {"argument to a flag",
       {"--all=yes"},
       "",
       1,
       "",
       "exportq: option '--all' doesn't allow an argument\n" + usage},
      {"two modes",
       {"-a", "-d"},
       "",
       1,
       "",
       "exportq: only one of -a, -d or -e is allowed\n"},
      {"three modes",
       {"-ade", "srv"},
       "",
       1,
       "",
       "exportq: only one of -a, -d or -e is allowed\n"},
      {"modes before operands",
       {"-e", "--all", "a", "b"},
       "",
       1,
       "",
       "exportq: only one of -a, -d or -e is allowed\n"},
      {"two operands",
       {"127.0.0.1", "localhost"},
       "",
       1,
       "",
       "exportq: only one hostname is allowed\n"},
      {"two operands around options",
       {"a", "-e", "b"},
       "",
       1,
       "",
       "exportq: only one hostname is allowed\n"},
      {"octet too big",
       {"10.0.0.256"},
       "",
       1,
       "",
       "exportq: can't get address for 10.0.0.256\n"},
      {"digit first, not an address",
       {"-e", "3com"},
       "",
       1,
       "",
       "exportq: can't get address for 3com\n"},
  };
  for (const ts_row &row : rows) ts_check_row(EXPORTQ_BIN, "exportq", row);
}

}  // namespace
