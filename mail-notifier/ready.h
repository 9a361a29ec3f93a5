// mailpingd: the word to the service manager (systemd's Type=notify) that
// the daemon is serving.  One datagram "READY=1" to the local socket named
// by NOTIFY_SOCKET; no library of the service manager is needed.
#ifndef MAIL_NOTIFIER_READY_H
#define MAIL_NOTIFIER_READY_H

// Sends "READY=1" to the socket named by name: a path, or an abstract name
// when it begins with '@'.  Returns 1 when name is null or empty (no
// service manager is waiting), 0 when sent, -1 with errno when the name is
// too long or the datagram could not be sent.
int ready_notify(const char *name);

#endif
