// A FILE that collects what is written to it, for checking the exact
// messages a library function writes to the stream it is given.
#ifndef TEST_SUPPORT_CAPTURE_H
#define TEST_SUPPORT_CAPTURE_H

#include <stdio.h>
#include <stdlib.h>

#include <string>

struct ts_capture {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  std::string text()
  {
    fflush(f);
    return std::string(buf, len);
  }
  ~ts_capture()
  {
    fclose(f);
    free(buf);
  }
};

#endif
