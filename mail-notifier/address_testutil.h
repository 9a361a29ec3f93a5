// Numeric socket addresses for the mail tests' datagrams.
#ifndef MAIL_NOTIFIER_ADDRESS_TESTUTIL_H
#define MAIL_NOTIFIER_ADDRESS_TESTUTIL_H

#include <sys/socket.h>

// The UDP address of a numeric IPv4 or IPv6 addr and port in ss: its
// length, or 0 when addr is neither.
socklen_t mp_sockaddr(const char *addr, int port, struct sockaddr_storage *ss);

#endif
