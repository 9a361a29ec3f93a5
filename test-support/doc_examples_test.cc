/*
 * Checks the two example parsers, the output matcher and the replacement on literal strings; it
 * runs no command and reads no document.
 */
#include "doc_examples.h"

#include <gtest/gtest.h>

namespace {

TEST(DocExamples, ManPageExamplesAreTheNoFillBlocksOfTheirSection)
{
  const std::string page =
      ".SH DESCRIPTION\n"
      ".nf\n$ not an example\n.fi\n"
      ".SH EXAMPLES\n"
      "Text between blocks.\n"
      ".nf\n"
      "$ prog \\-u \\e\n"
      "    '\\(aqquoted\\(aq' \\-\\-long\n"
      "first line\n"
      "\\&...\n"
      "$ second\n"
      ".fi\n"
      "$ outside a block\n"
      ".nf\n"
      "no command before me\n"
      "$ third\n"
      "out\n"
      ".fi\n"
      ".SH SEE ALSO\n"
      ".nf\n$ after the section\n.fi\n";
  std::vector<doc_example> got = doc_man_examples(page);
  ASSERT_EQ(got.size(), 3u);
  // The four lines up to the first .fi, the heading, the text line and .nf come before it.
  EXPECT_EQ(got[0].line, 8);
  // The backslash and the newline both stay in the command, and the shell joins the two lines when
  // it runs.
  EXPECT_EQ(got[0].command, "prog -u \\\n    ''quoted'' --long");
  // The page's "\&..." has lost its escape and now acts as the wildcard.
  EXPECT_EQ(got[0].output, (std::vector<std::string>{"first line", "..."}));
  EXPECT_EQ(got[1].command, "second");
  EXPECT_TRUE(got[1].output.empty());
  EXPECT_EQ(got[2].command, "third");
  // The line ahead of "$ third" is dropped: it belongs to no command, and the .fi before it closed
  // the second example.
  EXPECT_EQ(got[2].output, (std::vector<std::string>{"out"}));
}

TEST(DocExamples, ReadmeExamplesAreTheIndentedLinesOfOneSection)
{
  const std::string readme =
      "### other\n\n    $ not this one\n    out\n\n"
      "### tool\n\nSome text.\n\n"
      "    $ tool -x \\\n        more\n    out 1\n    out 2\n\n"
      "A paragraph.\n\n"
      "    tool without a prompt\n\n"
      "    $ tool -y\n\n"
      "## next\n\n    $ nor this\n";
  std::vector<doc_example> got = doc_readme_examples(readme, "### tool");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].line, 10);
  // The second line has eight spaces in the document, of which four are the block's indentation.
  EXPECT_EQ(got[0].command, "tool -x \\\n    more");
  EXPECT_EQ(got[0].output, (std::vector<std::string>{"out 1", "out 2"}));
  EXPECT_EQ(got[1].command, "tool -y");
  EXPECT_TRUE(got[1].output.empty());
}

TEST(DocExamples, OutputMatchesLineByLineWithDotsForAnyLines)
{
  typedef std::vector<std::string> lines;
  // The case of "..." and "z" against two lines "z" needs the retry: with no line skipped, the
  // first "z" matches but one is left over, so the dots must take one line.
  const struct {
    lines expected;
    std::string got;
    bool match;
  } cases[] = {
      {{"a", "b"}, "a\nb\n", true},
      {{"a", "b"}, "a\nb", true},
      {{"a", "b"}, "a\nc\n", false},
      {{"a"}, "a\nb\n", false},
      {{"a", "b"}, "a\n", false},
      {{}, "", true},
      {{}, "x\n", false},
      {{"a", "...", "z"}, "a\nz\n", true},
      {{"a", "...", "z"}, "a\nb\nc\nz\n", true},
      {{"a", "...", "z"}, "a\nb\nc\n", false},
      {{"...", "z"}, "z\nz\n", true},
      {{"a\tb"}, "a b\n", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(doc_output_matches(c.expected, c.got), c.match) << c.got;
}

TEST(DocExamples, ReplaceTakesThePairsInOrder)
{
  // The first pair gives "xa-b-xa" without touching the "a" it inserted; the second then turns
  // both dashes into "+".
  EXPECT_EQ(doc_replace("a-b-a", {{"a", "xa"}, {"-", "+"}}), "xa+b+xa");
  EXPECT_EQ(doc_replace("@DIR@/f", {{"@DIR@", "/src/x"}}), "/src/x/f");
}

}  // namespace
