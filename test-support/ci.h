// Tests that need something of the machine (root, namespaces, a package's
// program) skip where it is missing, with the reason; under CI (CI=true)
// that skip is a failure, so a missing install step cannot hide.
#ifndef TEST_SUPPORT_CI_H
#define TEST_SUPPORT_CI_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

inline bool ts_under_ci()
{
  const char *ci = getenv("CI");
  return ci != nullptr && strcmp(ci, "true") == 0;
}

// Whether the test runs under test-support/private-net, in a network
// namespace of its own (with a portmapper of its own when it was asked for
// one), where it may register with the portmapper and listen on any port.
inline bool ts_in_private_net()
{
  return getenv("TS_PRIVATE_NET") != nullptr;
}

// Use as a statement at the top of a test: TS_REQUIRE(ts_can_unshare(),
// "needs root to make mount namespaces");
#define TS_REQUIRE(cond, reason)                                    \
  do {                                                              \
    if (!(cond)) {                                                  \
      if (ts_under_ci()) FAIL() << "required under CI: " << reason; \
      GTEST_SKIP() << reason;                                       \
    }                                                               \
  } while (0)

#endif
