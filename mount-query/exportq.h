// exportq: asks one file server's MOUNT service once, for its mount list or
// its export list, and prints one of four reports.  The program is
// exportq_main; its steps are declared here too so that tests can drive
// them one by one.  The query is bounded by a watchdog (watchdog.h): when
// its time is up the process ends with the time-out message and status 1.
#ifndef MOUNT_QUERY_EXPORTQ_H
#define MOUNT_QUERY_EXPORTQ_H

#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdio.h>

#include "mount_proto.h"
#include "watchdog.h"

// What the program takes from the machine; exportq_system_host is the real
// one, tests put in failures.
struct exportq_host {
  int (*get_host_name)(char *name, size_t size);  // as gethostname
  struct hostent *(*lookup)(const char *name);    // as gethostbyname
  // The first IPv6 address of a name (getaddrinfo): 0, or -1 for none.
  int (*lookup6)(const char *name, struct sockaddr_in6 *addr);
  void *(*alloc)(size_t count, size_t size);  // as calloc; freed by free
};
extern const exportq_host exportq_system_host;

enum exportq_mode { EXPORTQ_HOSTS, EXPORTQ_ALL, EXPORTQ_DIRS, EXPORTQ_EXPORTS };

struct exportq_options {
  exportq_mode mode = EXPORTQ_HOSTS;
  int show_headers = 1;
  const char *server = nullptr;  // the operand, or null for this host
  // Non-zero: the report goes to a terminal, and control characters in the
  // server's texts are shown as \xHH instead of reaching it.
  int visible_controls = 0;
  // Non-zero: the report's memory is kept until the process ends (the
  // program's way) instead of being released before returning.
  int keep_to_exit = 0;
};

// The whole query, from the portmapper step to the last byte of the reply,
// takes at most this long.
const long exportq_query_ms = 20000;

// The server: IPv4 as the classic program knows it, or IPv6.
struct exportq_server {
  int family = AF_INET;    // AF_INET or AF_INET6
  struct sockaddr_in in4;  // port 0: the portmapper is asked
  struct sockaddr_in6 in6;
};

// A MOUNT client and the socket of ours under it (-1 when the library made
// its own).
struct exportq_client {
  CLIENT *client = nullptr;
  int fd = -1;
};

// The whole program: options, server, the one call, the report.  Writes the
// report (and the pair out-of-memory message) to out and every other message
// to err, except getopt_long's own diagnostics, which go to the process's
// standard error.  Returns the exit status, 0 or 1.
int exportq_main(int argc, char **argv, FILE *out, FILE *err,
                 const exportq_host *host);

// Options and operand.  Returns -1 when the program goes on with *opts
// filled in, or the exit status when it ends here (usage, version, errors:
// messages written to out or err).  argv may be permuted, as getopt_long
// does.
int exportq_parse(int argc, char **argv, exportq_options *opts, FILE *out,
                  FILE *err);

// The server's address into *srv.  A name that begins with a digit is a
// dotted IPv4 address and is never looked up; so is an IPv6 literal (which
// is the only other form such a name may take).  Any other name is looked
// up for IPv4 first, and only when it has no IPv4 address for IPv6.
// Returns 0, or -1 when the name is not a valid address or does not
// resolve.
int exportq_server_address(const char *name, const exportq_host *host,
                           exportq_server *srv);

// A client of the MOUNT service of srv with AUTH_UNIX credentials: over TCP,
// or over UDP when TCP cannot be had; version 1, or version 3 where the
// portmapper (rpcbind, for IPv6) has no version 1.  The TCP connection may take
// up to 10 s of the time left before w's deadline, so that UDP is still tried
// after a TCP attempt that got no answer.  Returns 0, or -1 after stopping w
// and reporting the UDP failure to err.  srv's ports may be changed.
int exportq_connect(exportq_server *srv, watchdog *w, exportq_client *c,
                    FILE *err);
void exportq_disconnect(exportq_client *c);

// The one call of procedure 2 (mount list) or 5 (export list), with the
// time left before w's deadline as its time-out.  A server that answers
// version 1 with a version mismatch that admits version 3 is asked again
// in version 3.  w is stopped once the call is over.  Returns 0 with the
// decoded chain in *head (the caller frees it with xdr_free), or -1 after
// reporting to err.
int exportq_fetch_mounts(exportq_client *c, watchdog *w, mount_entry **head,
                         FILE *err);
int exportq_fetch_exports(exportq_client *c, watchdog *w, export_entry **head,
                          FILE *err);

// The reports.  The mount list report prints each distinct line once in
// byte order; the export report keeps the server's order.  Return 0, or 1
// after an out-of-memory message (written to err for the report array, to
// out for a pair of all mode, after the header).  Write errors are left in
// out's error flag.
int exportq_print_mounts(FILE *out, FILE *err, const char *program_name,
                         const char *server, const exportq_options *opts,
                         const mount_entry *list, const exportq_host *host);
void exportq_print_exports(FILE *out, const char *server,
                           const exportq_options *opts,
                           const export_entry *list);

#endif
