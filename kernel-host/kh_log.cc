/*
 * Formats printk texts, splits them at newlines into a queue of lines and hands those back on
 * request. The first text of a line sets its level, and later calls continue the line until a
 * newline completes it. Only then is it offered to the console, and after that it may be dropped
 * for its level, or the oldest line dropped for capacity.
 */
#include "kh_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <deque>

#include "kh/printk.h"

namespace {

std::deque<kh_log_line> log_lines;
int record_level = 8;
size_t capacity = 10000;
bool line_open = false;  // the last line has not seen its newline yet
int console_level = 0;
int console_fd = 2;

int prefix_level(const char *text)
{
  if (text[0] == '<' && text[1] >= '0' && text[1] <= '7' && text[2] == '>')
    return text[1] - '0';
  return KH_DEFAULT_LEVEL;
}

void to_console(const kh_log_line &line)
{
  if (line.level >= console_level) return;
  std::string out = line.text + "\n";
  ssize_t n = write(console_fd, out.data(), out.size());
  (void)n;  // the console is best effort, as in the kernel
}

void log_append(const char *text, size_t len)
{
  size_t at = 0;
  while (at < len) {
    size_t nl = at;
    while (nl < len && text[nl] != '\n') nl++;
    if (!line_open) {
      log_lines.push_back({KH_DEFAULT_LEVEL, std::string()});
      line_open = true;
    }
    kh_log_line &line = log_lines.back();
    // Only the first text of a line sets its level; a "<7>" at the start of a continuation stays
    // in the text without effect.
    bool fresh = line.text.empty();
    line.text.append(text + at, nl - at);
    if (fresh) line.level = prefix_level(line.text.c_str());
    if (nl < len) {
      line_open = false;
      // Comes before the pops below, since line refers to the queue's last entry and pop_back
      // destroys it.
      to_console(line);
      if (line.level >= record_level)
        log_lines.pop_back();
      else if (log_lines.size() > capacity)
        log_lines.pop_front();
    }
    // Steps over the newline. When the text ends without one, this goes past len and ends the
    // loop.
    at = nl + 1;
  }
}

}  // namespace

extern "C" int printk(const char *fmt, ...)
{
  // A single line that is neither kept nor shown is not formatted at all.
  const char *nl = strchr(fmt, '\n');
  if (nl == nullptr || nl[1] == '\0') {
    // A continuation is judged by the level of the open line, not by a prefix of its own.
    int level = line_open ? log_lines.back().level : prefix_level(fmt);
    if (level >= record_level && level >= console_level) return 0;
  }
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return 0;
  // n leaves out the terminating zero, so 511 characters still fit into small and 512 do not.
  if ((size_t)n < sizeof small) {
    log_append(small, (size_t)n);
    return n;
  }
  std::string big((size_t)n + 1, '\0');
  // The first vsnprintf used up ap, so the arguments are started afresh for the second pass.
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  log_append(big.data(), (size_t)n);
  return n;
}

void kh_log_set_console(int level, int fd)
{
  console_level = level;
  console_fd = fd;
}

void kh_log_set_record_level(int level)
{
  record_level = level;
}

void kh_log_set_capacity(size_t lines)
{
  capacity = lines;
  while (log_lines.size() > capacity) log_lines.pop_front();
}

std::vector<kh_log_line> kh_log_lines()
{
  return std::vector<kh_log_line>(log_lines.begin(), log_lines.end());
}

std::string kh_log_text(int max_level)
{
  std::string out;
  for (const kh_log_line &line : log_lines) {
    if (line.level <= max_level) out += line.text + "\n";
  }
  return out;
}

void kh_log_clear()
{
  log_lines.clear();
  // Without this the next text would be appended to the last entry of an empty queue.
  line_open = false;
}
