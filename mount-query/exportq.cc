#include "exportq.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "address.h"
#include "call.h"
#include "client.h"
#include "options.h"
#include "report.h"
#include "watchdog.h"

namespace {

const int local_name_size = 256;

// The chains the program keeps to its end instead of giving back a million
// records one by one just before it exits (a third of its time on a long
// list).  Held here, they stay reachable, so a leak checker is content; the
// next run in the same process releases them.
struct kept {
  mount_entry *mounts = nullptr;
  export_entry *exports = nullptr;
} kept;

void release_kept()
{
  exportq_report_release();
  xdr_free(mount_xdrproc(xdr_mount_list),
           reinterpret_cast<char *>(&kept.mounts));
  xdr_free(mount_xdrproc(xdr_export_list),
           reinterpret_cast<char *>(&kept.exports));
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
  if (exportq_connect(&srv, &w, &client, &voice) != 0) return 1;
  watchdog_say(&w, late_call.c_str());

  // The chains and the report stay until the process ends (see kept).
  release_kept();
  opts.keep_to_exit = 1;
  status = 1;
  if (row->line == EXPORTQ_LINE_EXPORT) {
    if (exportq_fetch_exports(&client, &w, &kept.exports, err) == 0) {
      exportq_print_exports(out, server, &opts, kept.exports);
      status = 0;
    }
  } else {
    if (exportq_fetch_mounts(&client, &w, &kept.mounts, err) == 0)
      status = exportq_print_mounts(out, err, program_name, server, &opts,
                                    kept.mounts, host);
  }
  exportq_disconnect(&client);
  return flushed(out, err, program_name, status);
}
