/*
 * Takes shell examples out of a manual page and a README section, runs them, and reports those
 * that behave otherwise than shown. Sample paths are replaced first; then a parser for each format
 * feeds its lines to the shared collector, sh runs the commands, and the matcher compares what
 * they printed. Line numbers are counted after the replacement, so a replacement must not add or
 * remove newlines. Failures are gathered as text, so the examples after a failing one still run.
 */
#include "doc_examples.h"

#include <stdio.h>
#include <stdlib.h>

#include <string_view>

#include "file_text.h"
#include "run.h"
#include "scratch.h"

namespace {

// A final newline ends the last line and starts no empty one: "a\nb\n" and "a\nb" both give "a"
// and "b", and "" gives no lines. Empty lines in between are kept, which line numbering depends
// on.
std::vector<std::string> split_lines(const std::string &text)
{
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

bool starts_with(const std::string &s, std::string_view prefix)
{
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The size test comes first: for a shorter string the subtraction would wrap around and compare
// would throw.
bool ends_with(const std::string &s, std::string_view suffix)
{
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "\e" goes last, so that the backslash it yields is not read as the start of another escape:
// "\e-" becomes "\-" and stays so.
std::string unescape_roff(const std::string &line)
{
  return doc_replace(
      line, {{"\\-", "-"}, {"\\(aq", "'"}, {"\\&", ""}, {"\\e", "\\"}});
}

// Builds the examples from the lines of one block; continued says whether
// a command line goes on in the next one.
struct collector {
  std::vector<doc_example> examples;
  // True when the last line taken leaves the command unfinished.
  bool in_command = false;
  bool open = false;  // the block's lines go to the last example

  // The prompt is looked for in line, before escapes are undone, while text is what gets stored. A
  // page line "\&$ x" is therefore output reading "$ x", not a new command.
  void take(int number, const std::string &line, bool continued,
            const std::string &text)
  {
    // Tested first, so that a continuation line starting with "$ " still joins its command. An
    // example exists by then, since only a prompt line can begin a continuation.
    if (in_command) {
      examples.back().command += "\n" + text;
    } else if (starts_with(line, "$ ")) {
      examples.push_back({number, text.substr(2), {}});
      open = true;
    } else if (open) {
      examples.back().output.push_back(text);
    }
    // An output line ending in a backslash starts no continuation; only a prompt line or a command
    // already under way does.
    in_command = (in_command || starts_with(line, "$ ")) && continued;
  }
  // Without this, the text ahead of the next block's first command would be added to the previous
  // example's output.
  void end_block()
  {
    in_command = false;
    open = false;
  }
};

}  // namespace

std::string doc_run_examples(const std::vector<doc_example> &examples,
                             const std::string &bin_dirs,
                             const std::string &where)
{
  // Each command runs in the one scratch folder, given as $1.
  const char *const in_folder = "cd \"$1\" && eval \"$2\"";
  ts_scratch folder("doc_examples.");
  // A missing folder is reported as text too, because an empty result would read as success.
  if (folder.path.empty()) return where + ": no scratch folder\n";
  const char *path = getenv("PATH");
  std::string report;
  for (const doc_example &e : examples) {
    ts_command c;
    c.path = "/bin/sh";
    // The command travels as $2 and is parsed by eval, so its quotes and newlines need no escaping
    // here. The "sh" after the script fills $0, and && keeps the command from running elsewhere
    // when cd fails.
    c.argv = {"sh", "-c", in_folder, "sh", folder.path, e.command};
    c.env = {{"PATH", bin_dirs + ":" + (path != nullptr ? path : "/bin")},
             {"LC_ALL", "C"}};
    ts_result r = ts_run(c);
    // Standard error is not compared, only added to the report when the example fails.
    if (r.status == 0 && doc_output_matches(e.output, r.out)) continue;
    report += where + ":" + std::to_string(e.line) + ": $ " + e.command +
              "\nstatus " + std::to_string(r.status) + ", printed:\n" + r.out +
              r.err + "\n";
  }
  return report;
}

doc_check doc_check_examples(const std::string &page_path,
                             const std::string &readme_path,
                             const std::string &heading,
                             const std::string &samples_dir,
                             const std::string &bin_dirs)
{
  std::string page = doc_replace(ts_read_file(page_path),
                                 {{"@DOCDIR@/examples/", samples_dir}});
  std::string readme =
      doc_replace(ts_read_file(readme_path),
                  {{"/usr/share/doc/quellar-tools/examples/", samples_dir}});
  std::vector<doc_example> in_page = doc_man_examples(page);
  std::vector<doc_example> in_readme = doc_readme_examples(readme, heading);
  doc_check c;
  // An unreadable document yields no examples and hence an empty report; the counts let the caller
  // tell that from a good run.
  c.page_examples = in_page.size();
  c.readme_examples = in_readme.size();
  c.report = doc_run_examples(in_page, bin_dirs, page_path) +
             doc_run_examples(in_readme, bin_dirs, "README.md");
  return c;
}

// The search resumes behind the inserted text, so a replacement containing its own pattern comes
// to an end. Each pair works on the result of the one before. A first text must not be empty, as
// that is found at every position.
std::string doc_replace(
    std::string text,
    const std::vector<std::pair<std::string, std::string>> &pairs)
{
  for (const auto &[from, to] : pairs) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<doc_example> doc_man_examples(const std::string &page)
{
  collector c;
  bool in_section = false, in_block = false;
  int number = 0;
  for (const std::string &line : split_lines(page)) {
    // Counted before any line is skipped, so that the number fits the whole document.
    number++;
    if (starts_with(line, ".SH ")) {
      in_section = line == ".SH EXAMPLES" || line == ".SH EXAMPLE";
      in_block = false;
      continue;
    }
    if (!in_section) continue;
    if (line == ".nf") {
      in_block = true;
      continue;
    }
    if (line == ".fi") {
      in_block = false;
      c.end_block();
      continue;
    }
    if (!in_block) continue;
    // The backslash stays: the shell joins the lines.
    c.take(number, line, ends_with(line, "\\e"), unescape_roff(line));
  }
  return c.examples;
}

std::vector<doc_example> doc_readme_examples(const std::string &readme,
                                             const std::string &heading)
{
  collector c;
  bool in_section = false;
  int number = 0;
  for (const std::string &line : split_lines(readme)) {
    number++;
    // A heading of any level ends the section, even a deeper one; an indented "#" does not, as it
    // is not in the first column.
    if (starts_with(line, "#")) {
      in_section = line == heading;
      c.end_block();
      continue;
    }
    if (!in_section) continue;
    if (!starts_with(line, "    ")) {
      c.end_block();
      continue;
    }
    // Only four spaces go; deeper indentation stays part of the command or output.
    std::string text = line.substr(4);
    c.take(number, text, ends_with(text, "\\"), text);
  }
  return c.examples;
}

bool doc_output_matches(const std::vector<std::string> &expected,
                        const std::string &got)
{
  std::vector<std::string> lines = split_lines(got);
  // Matches expected[e...] against lines[g...]; "..." tries every split.
  struct matcher {
    const std::vector<std::string> &want, &have;
    bool from(size_t e, size_t g) const
    {
      // With nothing left to expect, leftover output is a mismatch.
      if (e == want.size()) return g == have.size();
      if (want[e] == "...") {
        // skip may reach have.size(), so that dots can stand for no line or for all the remaining
        // ones.
        for (size_t skip = g; skip <= have.size(); skip++)
          if (from(e + 1, skip)) return true;
        return false;
      }
      return g < have.size() && want[e] == have[g] && from(e + 1, g + 1);
    }
  };
  return matcher{expected, lines}.from(0, 0);
}
