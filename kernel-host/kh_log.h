// The host's side of printk: every text a module logs is kept, split into
// lines that carry their level, and can be read back by tests.  Like a
// console log level, a threshold picks the lines that are also written to a
// descriptor as they complete.
#ifndef KH_LOG_H
#define KH_LOG_H

#include <string>
#include <vector>

// Level of a line that starts without a "<n>" prefix.
constexpr int KH_DEFAULT_LEVEL = 4;

struct kh_log_line {
  int level;         // from the line's leading "<n>", else KH_DEFAULT_LEVEL
  std::string text;  // as logged, prefix and continuation texts included,
                     // without the newline
};

// Lines whose level is below `level` are written to fd when they complete
// (level 0: none, the start-up setting; 8: all).
void kh_log_set_console(int level, int fd);

// Lines whose level is `level` or above are not kept (default 8: all
// are).  Their texts are not even formatted unless the console shows them,
// which keeps a busy module's debugging lines cheap.
void kh_log_set_record_level(int level);

// At most this many lines are kept, the oldest dropped first, as in the
// kernel's ring buffer (default 10000).
void kh_log_set_capacity(size_t lines);

// Every line kept since the last clear, the unfinished one included.
std::vector<kh_log_line> kh_log_lines();

// The lines of level `max_level` or more urgent (numerically at most),
// each followed by a newline, as one text.
std::string kh_log_text(int max_level = 7);

// Forgets every line.
void kh_log_clear();

#endif
