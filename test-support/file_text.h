// A file's whole text, read or written in one call, for fixtures and for
// comparing what a program wrote.
#ifndef TEST_SUPPORT_FILE_TEXT_H
#define TEST_SUPPORT_FILE_TEXT_H

#include <string>

// Returns every byte of the file at path; returns "" when it cannot be
// opened.
std::string ts_read_file(const std::string &path);

// Makes the file at path hold text, creating it (mode 0644 less the umask)
// or emptying it first.  Returns 0; returns -1 when it cannot be opened or
// written whole.
int ts_write_file(const std::string &path, const std::string &text);

#endif
