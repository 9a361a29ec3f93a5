// Helpers shared by tintsetup's tests.
#ifndef COLOUR_SETUP_TINT_TESTUTIL_H
#define COLOUR_SETUP_TINT_TESTUTIL_H

#include <stdio.h>
#include <stdlib.h>

#include <string>

// A FILE that collects what is written to it, for message checks.
struct err_capture {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  std::string text()
  {
    fflush(f);
    return std::string(buf, len);
  }
  ~err_capture()
  {
    fclose(f);
    free(buf);
  }
};

#endif
