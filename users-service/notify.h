// The service manager's readiness protocol, spoken without its library: one
// datagram of "NAME=VALUE" lines to the AF_UNIX socket that NOTIFY_SOCKET
// names.
#ifndef USERS_SERVICE_NOTIFY_H
#define USERS_SERVICE_NOTIFY_H

// Sends state (e.g. "READY=1") to the socket at path: a file system path
// (absolute), or, when it begins with '@', a name in the abstract
// namespace (the rest of the text).  Returns 0, or -1 with errno
// (EINVAL for a path of neither kind or too long for a socket address).
int notify_send(const char *path, const char *state);

struct sockaddr_un;
// The socket address that path names, by the same rules; 0, or -1 with
// errno EINVAL.  Tests bind their stand-in for the service manager to it.
int notify_address(const char *path, struct sockaddr_un *addr,
                   unsigned *addr_len);

#endif
