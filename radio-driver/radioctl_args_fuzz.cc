// radioctl's command line is outside input: words split at zero bytes.
// Any line is refused with a message or read into known commands with
// their arguments, and the values in them parse within their bounds.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "radioctl.h"
#include "radioctl_args.h"

namespace {

void check_freq(const std::string &text)
{
  for (int band = 0; band < 2; band++) {
    unsigned long f = 0;
    if (radioctl_parse_freq(text.c_str(), band, &f) != 0) continue;
    if (f > 16000000ul + 16) __builtin_trap();
    // What show prints reads back as the same frequency.
    std::string shown = radioctl_format_freq(band, f);
    shown.erase(shown.find(' '));
    unsigned long again = 0;
    if (radioctl_parse_freq(shown.c_str(), band, &again) != 0 || again != f)
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static FILE *sink = fopen("/dev/null", "w");
  if (!sink) return 0;
  std::vector<std::string> words = {"radioctl"};
  std::string word;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (!word.empty()) words.push_back(word);
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  radioctl_options o;
  int r = radioctl_read_options(static_cast<int>(words.size()), argv.data(), &o,
                                sink, sink);
  if (r != -1) {
    if (r != 0 && r != 1) __builtin_trap();
    return 0;
  }
  if (o.commands.empty() || o.port > 0xFFFE) __builtin_trap();
  for (const radioctl_command &c : o.commands) {
    int args = radioctl_command_args(c.name);
    if (args < 0 || (args == 0 && !c.arg.empty())) __builtin_trap();
    long n = 0;
    if (c.name == "tune") check_freq(c.arg);
    if ((c.name == "rds" || c.name == "wait") &&
        radioctl_parse_count(c.arg, 65536, &n) && (n < 0 || n > 65536))
      __builtin_trap();
  }
  return 0;
}
