// exportq: asks one file server's MOUNT service once, for its mount list or
// its export list, and prints one of four reports.  The program is
// exportq_main; its steps are declared here too so that tests and the
// benchmark can drive and time them one by one.
#ifndef MOUNT_QUERY_EXPORTQ_H
#define MOUNT_QUERY_EXPORTQ_H

#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdio.h>

#include "mount_proto.h"

// What the program takes from the machine; exportq_system_host is the real
// one, tests put in failures.
struct exportq_host {
  int (*get_host_name)(char *name, size_t size);  // as gethostname
  struct hostent *(*lookup)(const char *name);    // as gethostbyname
  void *(*alloc)(size_t count, size_t size);      // as calloc; freed by free
};
extern const exportq_host exportq_system_host;

enum exportq_mode { EXPORTQ_HOSTS, EXPORTQ_ALL, EXPORTQ_DIRS, EXPORTQ_EXPORTS };

struct exportq_options {
  exportq_mode mode = EXPORTQ_HOSTS;
  int show_headers = 1;
  const char *server = nullptr;  // the operand, or null for this host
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

// The server's IPv4 address into *addr (family AF_INET, port 0).  A name
// that begins with a digit is a dotted address and is never looked up.
// Returns 0, or -1 when the name is not a valid address or does not
// resolve.
int exportq_server_address(const char *name, const exportq_host *host,
                           struct sockaddr_in *addr);

// A client of the MOUNT service at addr with AUTH_UNIX credentials: over
// TCP, or over UDP when TCP cannot be had.  Returns the client, or null
// after reporting the UDP failure to err.  addr's port may be changed.
CLIENT *exportq_connect(struct sockaddr_in *addr, FILE *err);

// The one call of procedure 2 (mount list) or 5 (export list) with its
// 20-second time-out.  Returns 0 with the decoded chain in *head (the
// caller frees it with xdr_free), or -1 after reporting to err.
int exportq_fetch_mounts(CLIENT *client, mount_entry **head, FILE *err);
int exportq_fetch_exports(CLIENT *client, export_entry **head, FILE *err);

// The reports.  The mount list report prints each distinct line once in
// byte order; the export report keeps the server's order.  Return 0, or 1
// after an out-of-memory message (written to err for the report array, to
// out for a pair of all mode, after the header).
int exportq_print_mounts(FILE *out, FILE *err, const char *program_name,
                         const char *server, const exportq_options *opts,
                         const mount_entry *list, const exportq_host *host);
void exportq_print_exports(FILE *out, const char *server,
                           const exportq_options *opts,
                           const export_entry *list);

#endif
