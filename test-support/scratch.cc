/*
 * Creates and deletes temporary folder trees: mkdtemp picks a fresh name, and nftw later walks the
 * tree, handing each entry to remove_one.
 */
#include "scratch.h"

#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

std::string ts_scratch_make(const char *prefix)
{
  const char *tmp = getenv("TMPDIR");
  std::string tmpl =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp writes the chosen letters over the six X's, so it needs a writable copy ending in NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return "";
  return buf.data();
}

namespace {

int remove_one(const char *path, const struct stat *, int type, struct FTW *)
{
  int rc = type == FTW_DP ? rmdir(path) : unlink(path);
  // A nonzero return would stop the walk, so an entry already gone counts as removed.
  return rc == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace

int ts_scratch_remove(const std::string &path)
{
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return 0;
  // Depth first, so a folder is empty by the time it is removed.
  return nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}
