// A test's own scratch folder: made fresh under the temporary folder, and
// removed with everything below it when the test is done.
#ifndef TEST_SUPPORT_SCRATCH_H
#define TEST_SUPPORT_SCRATCH_H

#include <string>

// Makes a new folder "$TMPDIR/PREFIXXXXXXX" (TMPDIR unset or empty: /tmp),
// mode 0700.  Returns its path; returns "" when it cannot be made, with
// errno set.
std::string ts_scratch_make(const char *prefix);

// Removes path and everything below it, never following a link (a link is
// removed, not what it names) and never crossing into another mounted file
// system.  Returns 0, also when path does not exist; returns -1 when
// anything could not be removed, with errno set.
int ts_scratch_remove(const std::string &path);

// A scratch folder for one scope: made by the constructor (path is "" when
// that failed), removed by the destructor.
struct ts_scratch {
  std::string path;
  explicit ts_scratch(const char *prefix) : path(ts_scratch_make(prefix)) {}
  ~ts_scratch()
  {
    if (!path.empty()) ts_scratch_remove(path);
  }
  ts_scratch(const ts_scratch &) = delete;
  ts_scratch &operator=(const ts_scratch &) = delete;
};

#endif
