// The station list file: read whole within its bound, then parsed.
#include "radioctl_stations.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A file of the given bytes, open for reading at its start.
int file_of(const std::string &bytes)
{
  int fd = memfd_create("stations", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  // The write leaves the offset at the end, where a read would find nothing. The caller closes the
  // descriptor.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

TEST(RadioctlStations, ReadWithinTheBound)
{
  // The pairs sit on the bound and one byte past it. With a 65536-byte buffer filled three times,
  // 196608 bytes are in and 3392 are still allowed: the last 3392 of 200000 fit, the 3393 of
  // 200001 do not.
  static const struct {
    size_t size, max;
    int result;
    const char *why;
  } cases[] = {
      {0, 0, 0, ""},
      {10, 10, 0, ""},
      {11, 10, -1, "larger than 10 bytes"},
      {200000, 200000, 0, ""},  // more than one read brings
      {200001, 200000, -1, "larger than 200000 bytes"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.size);
    std::string bytes(c.size, 'x');
    int fd = file_of(bytes);
    std::string text, why;
    EXPECT_EQ(radioctl_read_stations(fd, c.max, &text, &why), c.result);
    EXPECT_EQ(why, c.why);
    // After a refusal text may hold the parts read before it, so it is not compared.
    if (c.result == 0) {
      EXPECT_EQ(text, bytes);
    }
    close(fd);
  }
}

// The third row expects no stations although its first line is good: a list with a bad line yields
// none.
TEST(RadioctlStations, LoadNamesWhatIsWrong)
{
  static const struct {
    const char *bytes;
    size_t max;
    int result;
    const char *why;
    size_t stations;
  } cases[] = {
      {"fm 99.5 stereo\nam 1010\n", 100, 0, "", 2},
      {"# none\n", 100, 0, "", 0},
      {"fm 99.5\nfm 99.x\n", 100, -1, "line 2: bad FM frequency in MHz", 0},
      {"fm 99.5\n", 4, -1, "larger than 4 bytes", 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.bytes);
    int fd = file_of(c.bytes);
    // Opening this path reads the file afresh by name, as for a user's list; fd must stay open for
    // the path to exist.
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::vector<simcard_station> st;
    std::string why;
    EXPECT_EQ(radioctl_load_stations(path.c_str(), c.max, &st, &why), c.result);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(st.size(), c.stations);
    close(fd);
  }
  std::vector<simcard_station> st;
  std::string why;
  // A directory can be opened for reading, so this error comes from the read.
  EXPECT_EQ(radioctl_load_stations("/", 100, &st, &why), -1);
  EXPECT_EQ(why, "Is a directory");
}

}  // namespace
