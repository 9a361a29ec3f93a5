// tripleidx's input: the whole netgroup file in memory, mapped when it is
// a regular file and read otherwise, and its logical lines.
//
// A logical line is a physical line (through its newline, or to the end of
// the input) whose text ends at its newline or at its first NUL byte; while
// that text ends in a backslash, the backslash is replaced by the text of
// the next physical line, with no blank at the joint.  A line is as long as
// it is: nothing is cut.  When the input ends after a backslash, the line
// ends there, without it.  A physical line that begins with '#' is a
// comment, except where it continues another line.
#ifndef NETGROUP_INDEX_INPUT_H
#define NETGROUP_INDEX_INPUT_H

#include <stdio.h>
#include <sys/types.h>
#include <time.h>

#include "getnetgrent.h"
#include "growbuf.h"

// Text in memory, from p on up to end; NUL bytes are part of it.
struct tripleidx_input {
  const char *p;
  const char *end;
};

// Where the input text is, and what the file was like when it was mapped.
struct input_source {
  growbuf buf;          // the text, when it was read
  void *map = nullptr;  // or a mapping of the file, from a page start
  size_t map_len = 0;
  int fd = -1;     // the mapped file
  off_t size = 0;  // its size and modification time when mapped
  timespec mtime = {};
  tripleidx_input text = {nullptr, nullptr};  // the input, from where the
                                              // stream stood
};

// Takes all of in from where it stands: a mapping of the file when it is a
// regular one and the stream holds nothing read ahead (the stream is then
// moved to its end, as a reader would leave it), otherwise read into
// memory.  Returns 0, or -1 with errno when reading fails; "Out of
// Memory.\n" and exit status 1 when the text does not fit in memory.
int input_load(input_source *src, FILE *in);

// Returns 0 when a mapped file still has the size and modification time
// it had when it was mapped, or the text was read, not mapped; returns -1
// otherwise.
int input_unchanged(const input_source *src);

// Runs fn(ctx) with the reads of a mapping guarded: a file cut shorter
// while it is mapped makes those reads fault, and fn is then left where it
// was.  Returns 0 when fn returned and the file did not change meanwhile,
// -1 when it did (fn may have been left halfway).
int input_guard(const input_source *src, void (*fn)(void *), void *ctx);

void input_release(input_source *src);

// The buffer of the logical lines that are not read in place.
struct input_line {
  growbuf buf;
  size_t len = 0;  // of the text at buf.data, which a NUL ends
};

// Reads the next logical line of in into line.  Returns 1, or 0 at the end
// of the input.  "Out of Memory.\n" and exit status 1 when the line does
// not fit in memory.
int input_getline(tripleidx_input *in, input_line *line);

// Splits every logical line of text into the store: the group name up to
// the first space or tab, the member text after it; a line without either
// is dropped.  The records of lines without a NUL or a continuation point
// into text, which must outlive the store; the others are copies.
void input_read(tripleidx_input text, netgroup_store *store);

#endif
