/*
 * Checks the scratch folder against the real file system: its mode, its removal with nested
 * contents, its treatment of links and its use of TMPDIR. Each test makes its folders through the
 * code under test, fills them with small helpers, then looks at what is left. Changes to TMPDIR
 * are confined to inner scopes, since the environment is shared by the whole process.
 */
#include "scratch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool exists(const std::string &path)
{
  struct stat st;
  // lstat looks at the entry itself, so a link whose target is gone still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void touch(const std::string &path)
{
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << path;
  close(fd);
}

// TMPDIR set to value for one scope.
struct tmpdir_as {
  // Tells an unset TMPDIR from an empty one, which saved alone cannot; the destructor needs this
  // to restore either exactly.
  bool had;
  std::string saved;
  explicit tmpdir_as(const std::string &value)
  {
    const char *old = getenv("TMPDIR");
    had = old != nullptr;
    saved = had ? old : "";
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~tmpdir_as()
  {
    if (had) {
      setenv("TMPDIR", saved.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
};

}  // namespace

TEST(TsScratch, GoesWithItsScopeAndEverythingBelowIt)
{
  std::string path;
  {
    ts_scratch dir("tsscratch");
    ASSERT_FALSE(dir.path.empty());
    path = dir.path;
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, mkdir((path + "/a").c_str(), 0755));
    ASSERT_EQ(0, mkdir((path + "/a/b").c_str(), 0755));
    touch(path + "/a/b/file");
    touch(path + "/top");
    ASSERT_EQ(0, mkfifo((path + "/a/fifo").c_str(), 0600));
  }
  EXPECT_FALSE(exists(path));
}

TEST(TsScratch, RemovesALinkNotWhatItNames)
{
  ts_scratch keep("tskeep");
  ASSERT_FALSE(keep.path.empty());
  touch(keep.path + "/precious");
  // Made without the scope guard, so the test can check the result of the removal itself while
  // keep still stands.
  std::string gone = ts_scratch_make("tsgone");
  ASSERT_FALSE(gone.empty());
  ASSERT_EQ(0, symlink(keep.path.c_str(), (gone + "/link").c_str()));
  ASSERT_EQ(0, ts_scratch_remove(gone));
  EXPECT_FALSE(exists(gone));
  EXPECT_TRUE(exists(keep.path + "/precious"));
}

TEST(TsScratch, HonoursTmpdirAndAMissingFolderIsNoError)
{
  ts_scratch outer("tsouter");
  ASSERT_FALSE(outer.path.empty());
  std::string inner, failed;
  {
    tmpdir_as tmp(outer.path);
    inner = ts_scratch_make("tsinner");
  }
  {
    // mkdtemp creates only the last folder of a path, so a missing parent makes it fail.
    tmpdir_as tmp(outer.path + "/none");
    failed = ts_scratch_make("tsfail");
  }
  // Drops the six characters mkdtemp chose, leaving the part that is known beforehand.
  ASSERT_EQ(outer.path + "/tsinner", inner.substr(0, inner.size() - 6));
  EXPECT_EQ(0, ts_scratch_remove(inner));
  EXPECT_EQ(0, ts_scratch_remove(inner));
  EXPECT_EQ("", failed);
}
