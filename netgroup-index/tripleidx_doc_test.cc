// The examples of the manual page and of the README, run as a user would
// run them, on the sample netgroup file the package ships.
#include <gtest/gtest.h>

#include "doc_examples.h"

namespace {

TEST(TripleidxDoc, ExamplesRunAsShown)
{
  const std::string samples = TRIPLEIDX_TESTDATA "/";
  std::string page = doc_replace(doc_read(TRIPLEIDX_SOURCE "/tripleidx.1"),
                                 {{"@DOCDIR@/examples/", samples}});
  std::vector<doc_example> examples = doc_man_examples(page);
  ASSERT_EQ(examples.size(), 5u);
  EXPECT_EQ(doc_run_examples(examples, TRIPLEIDX_BIN_DIR, "tripleidx.1"), "");

  std::string readme =
      doc_replace(doc_read(QUELLAR_README),
                  {{"/usr/share/doc/quellar-tools/examples/", samples}});
  examples = doc_readme_examples(readme, "### tripleidx");
  ASSERT_EQ(examples.size(), 2u);
  EXPECT_EQ(doc_run_examples(examples, TRIPLEIDX_BIN_DIR, "README.md"), "");
}

}  // namespace
