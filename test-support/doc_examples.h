// The examples a manual page or the README shows, taken apart so that a
// test can run each command and compare what it prints with what the
// document says it prints.  An example is a line "$ COMMAND" and the lines
// after it, up to the next "$ " line or the end of the block; a line
// "..." among them stands for any number of lines.
#ifndef TEST_SUPPORT_DOC_EXAMPLES_H
#define TEST_SUPPORT_DOC_EXAMPLES_H

#include <string>
#include <utility>
#include <vector>

struct doc_example {
  int line;             // where the command stands in the document, from 1
  std::string command;  // as the shell reads it, continuation lines joined
  std::vector<std::string> output;
};

// The examples in the no-fill blocks (.nf to .fi) of a manual page's
// EXAMPLES or EXAMPLE section, with the roff escapes \-, \e, \& and \(aq
// turned back into the characters they print.  A command whose line ends
// in "\e" goes on in the next line.
std::vector<doc_example> doc_man_examples(const std::string &page);

// The examples in the README's section whose heading line is heading: its
// lines indented by four spaces, a blank line ending a block, a command
// ending in a backslash going on in the next line.
std::vector<doc_example> doc_readme_examples(const std::string &readme,
                                             const std::string &heading);

// Whether got, split into lines, is what expected says.
bool doc_output_matches(const std::vector<std::string> &expected,
                        const std::string &got);

// Runs the examples in turn, each command by sh in one fresh folder
// (removed afterwards), with bin_dirs (':'-separated) in front of PATH.
// Returns an account of every example that did not exit 0 or printed
// other lines than shown (where names the document), or "" when each ran
// as shown.
std::string doc_run_examples(const std::vector<doc_example> &examples,
                             const std::string &bin_dirs,
                             const std::string &where);

// What doc_check_examples found and ran.
struct doc_check {
  size_t page_examples = 0;
  size_t readme_examples = 0;
  std::string report;  // doc_run_examples' account of both, "" when clean
};

// Runs the examples of the manual page at page_path and of the README
// section whose heading line is heading, with the shipped samples' folder
// (@DOCDIR@/examples/ in the page, the installed one in the README) taken
// to be samples_dir, which ends in '/'.
doc_check doc_check_examples(const std::string &page_path,
                             const std::string &readme_path,
                             const std::string &heading,
                             const std::string &samples_dir,
                             const std::string &bin_dirs);

// Every occurrence of each pair's first text in text replaced by its
// second, the pairs in order.
std::string doc_replace(
    std::string text,
    const std::vector<std::pair<std::string, std::string>> &pairs);

#endif
