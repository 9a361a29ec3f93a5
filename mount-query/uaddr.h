// A universal address of an IPv6 transport, as rpcbind answers where a
// program is: the address, then the port's high and low byte, each after a
// dot ("fd00::5.8.1" is port 2049 of fd00::5).  Only the port is taken
// from it: the server called is the one the user named, whatever address a
// portmapper names, so that no portmapper can send the query elsewhere.
#ifndef MOUNT_QUERY_UADDR_H
#define MOUNT_QUERY_UADDR_H

#include <stddef.h>
#include <stdint.h>

// The longest universal address taken: the longest IPv6 text (45 bytes)
// and ".255.255", with room to spare.
const size_t uaddr_max_len = 64;

// Reads the n bytes at s (no NUL needed after them).  Returns 1 with *port
// for a well-formed address: an IPv6 address text, then two parts of one to
// three decimal digits of 0 to 255 each, which make a port other than 0.
// Returns 0 for the empty address, rpcbind's word for a program it does not
// know, and -1 for anything else: no port, a port of 0, a part out of range
// or with any other character, a NUL inside, no valid IPv6 address before
// the port, more than uaddr_max_len bytes.  *port is set only for 1.
int uaddr_port(const char *s, size_t n, uint16_t *port);

#endif
