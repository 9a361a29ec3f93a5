#include "exportq.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "address.h"
#include "call.h"
#include "client.h"
#include "modes.h"
#include "nfs4_walk.h"
#include "options.h"
#include "report.h"
#include "watchdog.h"

namespace {

const int local_name_size = 256;

// What a run keeps to the process's end instead of giving back a million
// records one by one just before it exits (a third of its time on a long
// list).  Static, so that it stays reachable and a leak checker is content;
// the next run in the same process releases it.  Only exportq_main names
// it: every step below is handed what it may use.
struct kept {
  export_entry *exports = nullptr;
  exportq_collect lines;
};
struct kept run_kept;

void release_kept(struct kept *k)
{
  exportq_collect_release(&k->lines);
  xdr_free(mount_xdrproc(xdr_export_list),
           reinterpret_cast<char *>(&k->exports));
}

// Everything the program wrote to out has reached it.  Returns the status.
int flushed(FILE *out, FILE *err, const char *program_name, int status)
{
  errno = 0;
  if (fflush(out) == 0 && !ferror(out)) return status;
  int e = errno != 0 ? errno : EIO;
  fprintf(err, "%s: write error: %s\n", program_name, strerror(e));
  return 1;
}

// The one MOUNT call of opts' mode and its report.  Returns the status.
int mount_report(exportq_client *client, watchdog *w, const char *server,
                 const exportq_options *opts, const exportq_host *host,
                 struct kept *k, FILE *out, FILE *err, const char *program_name)
{
  if (exportq_mode_of(opts->mode)->line == EXPORTQ_LINE_EXPORT) {
    if (exportq_fetch_exports(client, w, &k->exports, err) != 0) return 1;
    exportq_print_exports(out, server, opts, k->exports);
    return 0;
  }
  exportq_collect_init(&k->lines, exportq_mode_of(opts->mode)->line, host);
  if (exportq_fetch_mount_lines(client, w, &k->lines, err) != 0) return 1;
  return exportq_print_collected(out, err, program_name, server, opts,
                                 &k->lines);
}

// The exports from the NFSv4 pseudo-root of srv, on the host's NFSv4 port,
// within what is left of w's time.  missing is what the MOUNT step found
// (EXPORTQ_FOUND: it was not asked, -4), and line what the library said
// then, for when NFSv4 does not answer either.  Returns the status.
int nfs4_report(exportq_server *srv, long deadline_ms, const exportq_voice *v,
                exportq_asked missing, const std::string &line,
                const exportq_options *opts, const exportq_host *host,
                FILE *out)
{
  const std::string late = std::string(v->program_name) + ": " + v->server +
                           ": no NFSv4 reply in time\n";
  watchdog w;
  long left = deadline_ms - watchdog_now_ms();
  if (watchdog_start(&w, fileno(v->err), left > 0 ? left : 0, late.c_str()) !=
      0) {
    fprintf(v->err, "%s: cannot time the query: %s\n", v->program_name,
            strerror(errno));
    return 1;
  }
  bool v6 = srv->family == AF_INET6;
  srv->in4.sin_port = htons(host->nfs4_port);
  srv->in6.sin6_port = htons(host->nfs4_port);
  const sockaddr *addr = v6 ? reinterpret_cast<const sockaddr *>(&srv->in6)
                            : reinterpret_cast<const sockaddr *>(&srv->in4);
  socklen_t len = v6 ? sizeof srv->in6 : sizeof srv->in4;
  nfs4_rpc c;
  std::string why;
  nfs4_walked walked = NFS4_NO_SERVICE;
  std::vector<std::string> exports;
  if (nfs4_rpc_open(&c, addr, len, deadline_ms, &why) == NFS4_RPC_OK) {
    nfs4_transport t = nfs4_rpc_transport(&c);
    nfs4_limits lim;
    nfs4_voice nv = {v->err, v->program_name, v->server, v->visible};
    walked = nfs4_walk(&t, &lim, &nv, &exports);
    if (walked == NFS4_NO_SERVICE) why = "no NFS version 4 service";
  }
  nfs4_rpc_close(&c);
  watchdog_stop(&w);
  if (walked == NFS4_WALK_FAILED) return 1;
  if (walked == NFS4_NO_SERVICE) {
    if (missing != EXPORTQ_FOUND) {
      fprintf(v->err, "%s\n", line.c_str());
      fputs(exportq_missing_hint(v, missing, true).c_str(), v->err);
    } else {
      fprintf(v->err, "%s: no NFSv4 service answered on %s: %s\n",
              v->program_name, v->server, why.c_str());
    }
    return 1;
  }
  exportq_print_nfs4(out, v->server, opts, &exports);
  return 0;
}

}  // namespace

int exportq_main(int argc, char **argv, FILE *out, FILE *err,
                 const exportq_host *host)
{
  const char *program_name = argv[0];
  exportq_options opts;
  int status = exportq_parse(argc, argv, &opts, out, err);
  if (status >= 0) return flushed(out, err, program_name, status);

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

  exportq_server srv;
  if (exportq_server_address(server, host, &srv) != 0) {
    fprintf(err, "%s: can't get address for %s\n", program_name, server);
    return 1;
  }
  int out_fd = fileno(out);
  opts.visible_controls = out_fd >= 0 && isatty(out_fd);

  // What is said when the time is up: before a client exists (the voice's
  // words), and in the call.
  exportq_voice voice;
  exportq_voice_make(&voice, err, program_name, server);
  const exportq_mode_row *row = exportq_mode_of(opts.mode);
  voice.nfs4_next = row->nfs4_header != nullptr;
  const long deadline_ms = watchdog_now_ms() + exportq_query_ms;
  if (opts.nfs4_only)
    return flushed(out, err, program_name,
                   nfs4_report(&srv, deadline_ms, &voice, EXPORTQ_FOUND, "",
                               &opts, host, out));

  const std::string late_call =
      std::string(row->call_name) + ": " + clnt_sperrno(RPC_TIMEDOUT) + "\n";
  watchdog w;
  if (watchdog_start(&w, fileno(err), exportq_query_ms,
                     voice.late_unanswered.c_str()) != 0) {
    fprintf(err, "%s: cannot time the query: %s\n", program_name,
            strerror(errno));
    return 1;
  }
  exportq_client client;
  int r = exportq_connect(&srv, &w, &client, &voice);
  if (r == -2)
    return flushed(out, err, program_name,
                   nfs4_report(&srv, deadline_ms, &voice, client.missing,
                               client.missing_line, &opts, host, out));
  if (r != 0) return 1;
  watchdog_say(&w, late_call.c_str());

  release_kept(&run_kept);
  status = mount_report(&client, &w, server, &opts, host, &run_kept, out, err,
                        program_name);
  exportq_disconnect(&client);
  return flushed(out, err, program_name, status);
}
