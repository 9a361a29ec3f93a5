#include "exportq.h"

#include <arpa/inet.h>
#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "str_sort.h"

namespace {

const char version_text[] = "Velmora 2.2beta46";
const int local_name_size = 256;

void usage(FILE *to, const char *program_name)
{
  fprintf(to, "Usage: %s [-adehv]\n", program_name);
  fprintf(to, "       [--all] [--directories] [--exports]\n");
  fprintf(to, "       [--no-headers] [--help] [--version] [host]\n");
}

int system_get_host_name(char *name, size_t size)
{
  return gethostname(name, size);
}

struct hostent *system_lookup(const char *name)
{
  return gethostbyname(name);
}

template <typename F>
xdrproc_t as_xdrproc(F *proc)
{
  // Through void (*)(), the one type every function pointer casts to freely.
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(proc));
}

const struct timeval call_timeout = {20, 0};
const struct timeval udp_retry = {3, 0};

// The one call: no arguments, the reply decoded by result into *head.
int call(CLIENT *client, u_long proc, xdrproc_t result, void *head,
         const char *what, FILE *err)
{
  enum clnt_stat st =
      clnt_call(client, proc, as_xdrproc(xdr_void), nullptr, result,
                static_cast<caddr_t>(head), call_timeout);
  if (st != RPC_SUCCESS) {
    fprintf(err, "%s\n", clnt_sperror(client, what));
    return -1;
  }
  return 0;
}

// The report's lines: pointers into the chain, or (all mode) pair strings
// of our own.
struct report_lines {
  char **line = nullptr;
  size_t n = 0;
  bool owned = false;
};

void release(report_lines *r)
{
  if (r->owned)
    for (size_t i = 0; i < r->n; i++) free(r->line[i]);
  free(r->line);
}

char *make_pair(const mount_entry *e, const exportq_host *host)
{
  size_t hl = strlen(e->host_name), dl = strlen(e->directory);
  char *p = static_cast<char *>(host->alloc(1, hl + 1 + dl + 1));
  if (p == nullptr) return nullptr;
  memcpy(p, e->host_name, hl);
  p[hl] = ':';
  memcpy(p + hl + 1, e->directory, dl + 1);
  return p;
}

}  // namespace

const exportq_host exportq_system_host = {
    .get_host_name = system_get_host_name,
    .lookup = system_lookup,
    .alloc = calloc,
};

int exportq_parse(int argc, char **argv, exportq_options *opts, FILE *out,
                  FILE *err)
{
  const char *program_name = argv[0];
  int all_mode = 0, dir_mode = 0, export_mode = 0;
  const struct option longopts[] = {
      {"all", no_argument, nullptr, 'a'},
      {"directories", no_argument, nullptr, 'd'},
      {"exports", no_argument, nullptr, 'e'},
      {"no-headers", no_argument, &opts->show_headers, 0},
      {"version", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  optind = 0;  // a full restart of getopt, for callers that parse twice
  int c;
  while ((c = getopt_long(argc, argv, "adehv", longopts, nullptr)) != -1) {
    switch (c) {
      case 'a':
        all_mode = 1;
        break;
      case 'd':
        dir_mode = 1;
        break;
      case 'e':
        export_mode = 1;
        break;
      case 0:
        break;
      case 'h':
        usage(out, program_name);
        return 0;
      case 'v':
        fprintf(out, "%s\n", version_text);
        return 0;
      default:
        usage(err, program_name);
        return 1;
    }
  }
  int modes = all_mode + dir_mode + export_mode;
  if (modes > 1) {
    fprintf(err, "%s: only one of -a, -d or -e is allowed\n", program_name);
    return 1;
  }
  opts->mode = all_mode      ? EXPORTQ_ALL
               : dir_mode    ? EXPORTQ_DIRS
               : export_mode ? EXPORTQ_EXPORTS
                             : EXPORTQ_HOSTS;
  if (argc - optind > 1) {
    fprintf(err, "%s: only one hostname is allowed\n", program_name);
    return 1;
  }
  opts->server = optind < argc ? argv[optind] : nullptr;
  return -1;
}

int exportq_server_address(const char *name, const exportq_host *host,
                           struct sockaddr_in *addr)
{
  memset(addr, 0, sizeof *addr);
  addr->sin_family = AF_INET;
  addr->sin_port = 0;  // the library asks the server's portmapper
  if (name[0] >= '0' && name[0] <= '9') {
    // The same reading as inet_addr, but a mistyped address such as
    // 10.0.0.256 must not quietly become the broadcast address
    // 255.255.255.255, which inet_addr returns for both.
    return inet_aton(name, &addr->sin_addr) ? 0 : -1;
  }
  struct hostent *hp = host->lookup(name);
  if (hp == nullptr || hp->h_addr_list[0] == nullptr) return -1;
  memcpy(&addr->sin_addr, hp->h_addr_list[0], 4);
  return 0;
}

CLIENT *exportq_connect(struct sockaddr_in *addr, FILE *err)
{
  int sock = RPC_ANYSOCK;
  CLIENT *client = clnttcp_create(addr, MOUNTPROG, MOUNTVERS, &sock, 0, 0);
  if (client == nullptr) {
    // Many servers offer MOUNT over UDP only; that is not worth a word.
    addr->sin_port = 0;
    sock = RPC_ANYSOCK;
    client = clntudp_create(addr, MOUNTPROG, MOUNTVERS, udp_retry, &sock);
    if (client == nullptr) {
      fprintf(err, "%s\n", clnt_spcreateerror("mount clntudp_create"));
      return nullptr;
    }
  }
  AUTH *auth = authunix_create_default();
  if (auth != nullptr) {
    auth_destroy(client->cl_auth);
    client->cl_auth = auth;
  }
  return client;
}

int exportq_fetch_mounts(CLIENT *client, mount_entry **head, FILE *err)
{
  *head = nullptr;
  return call(client, MOUNTPROC_DUMP, as_xdrproc(xdr_mount_list), head,
              "rpc mount dump", err);
}

int exportq_fetch_exports(CLIENT *client, export_entry **head, FILE *err)
{
  *head = nullptr;
  return call(client, MOUNTPROC_EXPORT, as_xdrproc(xdr_export_list), head,
              "rpc mount export", err);
}

int exportq_print_mounts(FILE *out, FILE *err, const char *program_name,
                         const char *server, const exportq_options *opts,
                         const mount_entry *list, const exportq_host *host)
{
  report_lines r;
  size_t n = 0;
  for (const mount_entry *e = list; e != nullptr; e = e->next) n++;
  r.line = static_cast<char **>(host->alloc(n, sizeof(char *)));
  if (n != 0 && r.line == nullptr) {
    fprintf(err, "%s: out of memory\n", program_name);
    return 1;
  }
  const mount_entry *e = list;
  switch (opts->mode) {
    case EXPORTQ_ALL:
      if (opts->show_headers) fprintf(out, "All mount points on %s:\n", server);
      r.owned = true;
      for (; e != nullptr; e = e->next) {
        char *pair = make_pair(e, host);
        if (pair == nullptr) {
          fprintf(out, "%s: out of memory\n", program_name);
          release(&r);
          return 1;
        }
        r.line[r.n++] = pair;
      }
      break;
    case EXPORTQ_DIRS:
      if (opts->show_headers) fprintf(out, "Directories on %s:\n", server);
      for (; e != nullptr; e = e->next) r.line[r.n++] = e->directory;
      break;
    default:
      if (opts->show_headers) fprintf(out, "Hosts on %s:\n", server);
      for (; e != nullptr; e = e->next) r.line[r.n++] = e->host_name;
      break;
  }
  str_sort(r.line, r.n);
  for (size_t i = 0; i < r.n; i++) {
    if (i > 0 && strcmp(r.line[i], r.line[i - 1]) == 0) continue;
    fputs(r.line[i], out);
    putc('\n', out);
  }
  release(&r);
  return 0;
}

void exportq_print_exports(FILE *out, const char *server,
                           const exportq_options *opts,
                           const export_entry *list)
{
  if (opts->show_headers) fprintf(out, "Export list for %s:\n", server);
  int width = 0;
  for (const export_entry *e = list; e != nullptr; e = e->next)
    width = std::max(width, static_cast<int>(strlen(e->directory)));
  for (const export_entry *e = list; e != nullptr; e = e->next) {
    fprintf(out, "%-*s ", width, e->directory);
    if (e->groups == nullptr) fputs("(everyone)", out);
    for (const group_entry *g = e->groups; g != nullptr; g = g->next)
      fprintf(out, "%s%s", g->name, g->next != nullptr ? "," : "");
    putc('\n', out);
  }
}

int exportq_main(int argc, char **argv, FILE *out, FILE *err,
                 const exportq_host *host)
{
  const char *program_name = argv[0];
  exportq_options opts;
  int status = exportq_parse(argc, argv, &opts, out, err);
  if (status >= 0) return status;

  char local_name[local_name_size];
  const char *server = opts.server;
  if (server == nullptr) {
    if (host->get_host_name(local_name, sizeof local_name) != 0) {
      fprintf(err, "getting hostname: %s\n", strerror(errno));
      return 1;
    }
    local_name[sizeof local_name - 1] = '\0';
    server = local_name;
  }

  struct sockaddr_in addr;
  if (exportq_server_address(server, host, &addr) != 0) {
    fprintf(err, "%s: can't get address for %s\n", program_name, server);
    return 1;
  }
  CLIENT *client = exportq_connect(&addr, err);
  if (client == nullptr) return 1;

  // The chains are released before returning so that a library caller (and
  // a leak checker) sees a clean process; the report is already out.
  if (opts.mode == EXPORTQ_EXPORTS) {
    export_entry *exports = nullptr;
    status = 1;
    if (exportq_fetch_exports(client, &exports, err) == 0) {
      exportq_print_exports(out, server, &opts, exports);
      status = 0;
    }
    xdr_free(as_xdrproc(xdr_export_list), reinterpret_cast<char *>(&exports));
  } else {
    mount_entry *mounts = nullptr;
    status = 1;
    if (exportq_fetch_mounts(client, &mounts, err) == 0)
      status = exportq_print_mounts(out, err, program_name, server, &opts,
                                    mounts, host);
    xdr_free(as_xdrproc(xdr_mount_list), reinterpret_cast<char *>(&mounts));
  }
  auth_destroy(client->cl_auth);
  clnt_destroy(client);
  return status;
}
