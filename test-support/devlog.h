// A stand-in for the system log daemon: a datagram socket that receives what
// syslog(3) sends.  Bind it onto /dev/log in the program's mount namespace
// (ts_command.binds) to read the program's log lines.
#ifndef TEST_SUPPORT_DEVLOG_H
#define TEST_SUPPORT_DEVLOG_H

#include <string>
#include <vector>

// Creates and binds the socket at path.  Returns the descriptor or -1.
int ts_devlog_open(const std::string &path);

// Messages received until timeout_ms pass without a new one, each as sent:
// "<PRI>Mmm dd hh:mm:ss ident[pid]: text".
std::vector<std::string> ts_devlog_read(int fd, int timeout_ms);

// The part after "ident[pid]: " (or "ident: "), for exact comparisons.
std::string ts_devlog_text(const std::string &message);

#endif
