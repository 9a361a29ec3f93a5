// Writing shell code: the quoting that keeps outside text (database values,
// OPTIONS values, the path of ls) data for every shell family, the colour
// option, the PATH search for ls and the closing text of each mode.
#ifndef COLOUR_SETUP_SHELLCODE_H
#define COLOUR_SETUP_SHELLCODE_H

#include <stdio.h>

#include <string>
#include <string_view>

#include "tint_args.h"

// Appends text that sits inside an open single quote.  Ordinary text goes
// through unchanged; a quote closes the quoting, adds an escaped quote and
// reopens it, and in C-shell mode '!' (history substitution, active even
// inside single quotes) gets the same treatment.  fish reads the escapes
// \\ and \' inside single quotes, so there a backslash and a quote are
// written as those.
void tint_put_data(std::string *out, tint_mode mode, std::string_view text);

// Returns whether text survives the C shells' evaluation of backquoted
// output, which expands braces and a '~' that starts a word before any
// quoting counts: false when it holds a '{', or a '~' at its start or
// after a blank.
bool tint_cshell_safe(std::string_view text);

// Appends text as one shell word: unchanged when it holds only characters
// that no shell family treats specially, otherwise in single quotes.
void tint_put_word(std::string *out, tint_mode mode, std::string_view text);

// "--color=never", "--color=always" or "--color=auto"; the S switch still
// set means never.
const char *tint_colour_option(const tint_settings &s);

// Searches the absolute entries of path (null: unset) for an executable
// "ls".  Returns the first one found, or an empty text.  A directory whose
// name holds a control character (which no quoting carries through every
// shell's way of evaluating), or in C-shell mode one that is not
// tint_cshell_safe, is passed over after a message on err.
std::string tint_find_ls(const char *path, tint_mode mode, const char *prog,
                         FILE *err);

// Appends the closing text of s.mode: the end of the LS_COLORS quoting, the
// exports and the definitions of ls, dir, vdir, d and v.  ls_path empty:
// the plain command names.
void tint_close(std::string *out, const tint_settings &s,
                const std::string &ls_path);

#endif
