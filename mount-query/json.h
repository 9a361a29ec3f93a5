// Texts of a server's as JSON strings.  Valid UTF-8 goes out as it is,
// with '"', '\\' and the C0 controls escaped as JSON requires; a byte that
// is no part of valid UTF-8 is written \udcXX (XX its value), the form of
// Python's "surrogateescape", so that every byte the server sent can be
// recovered and the document is still valid JSON.
#ifndef MOUNT_QUERY_JSON_H
#define MOUNT_QUERY_JSON_H

#include <stddef.h>
#include <stdio.h>

// Writes the n bytes of s to out as one JSON string, quotes included.
// Write errors are left in out's error flag.
void json_put_string(FILE *out, const char *s, size_t n);

// The length of the valid UTF-8 sequence that starts at s (n bytes left),
// or 0 when the byte at s starts none.
size_t json_utf8_length(const unsigned char *s, size_t n);

#endif
