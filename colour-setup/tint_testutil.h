// Helpers shared by tintsetup's tests.
#ifndef COLOUR_SETUP_TINT_TESTUTIL_H
#define COLOUR_SETUP_TINT_TESTUTIL_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "capture.h"
#include "scratch.h"

// A scratch folder, removed with everything in it at the end of the test,
// and the folders and files a test puts there.
struct scratch_dir {
  ts_scratch scratch{"tintsetup"};
  std::string root = scratch.path;
  std::string dir(const std::string &name)
  {
    std::string d = root + "/" + name;
    mkdir(d.c_str(), 0755);
    return d;
  }
  std::string file(const std::string &name, const std::string &text,
                   int mode = 0644)
  {
    std::string p = root + "/" + name;
    FILE *f = fopen(p.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    chmod(p.c_str(), static_cast<mode_t>(mode));
    return p;
  }
};

#endif
