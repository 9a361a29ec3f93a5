// The examples of the manual page and of the README, run as a user would
// run them, on the sample netgroup file the package ships.
#include <gtest/gtest.h>

#include "doc_examples.h"

namespace {

TEST(TripleidxDoc, ExamplesRunAsShown)
{
  doc_check c = doc_check_examples(TRIPLEIDX_SOURCE "/tripleidx.1",
                                   QUELLAR_README, "### tripleidx",
                                   TRIPLEIDX_TESTDATA "/", TRIPLEIDX_BIN_DIR);
  EXPECT_EQ(c.page_examples, 5u);
  EXPECT_EQ(c.readme_examples, 2u);
  EXPECT_EQ(c.report, "");
}

}  // namespace
