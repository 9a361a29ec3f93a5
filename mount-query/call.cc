#include "call.h"

#include "modes.h"

namespace {

// The one call: no arguments, the reply decoded by result into *head, which
// is null before and after a failed call.  A version mismatch from a
// version 1 server that has version 3 asks that.  The watch ends before
// anything is said.
int call(CLIENT *client, u_long proc, xdrproc_t result, void *head, watchdog *w,
         const char *what, FILE *err)
{
  for (;;) {
    enum clnt_stat st =
        clnt_call(client, proc, mount_xdrproc(xdr_void), nullptr, result,
                  reinterpret_cast<caddr_t>(head), watchdog_left(w));
    if (st == RPC_SUCCESS) {
      watchdog_stop(w);
      return 0;
    }
    if (st == RPC_PROGVERSMISMATCH) {
      struct rpc_err e;
      clnt_geterr(client, &e);
      u_long vers = 0;
      clnt_control(client, CLGET_VERS, reinterpret_cast<char *>(&vers));
      if (vers == MOUNTVERS && e.re_vers.low <= MOUNTVERS3 &&
          e.re_vers.high >= MOUNTVERS3) {
        vers = MOUNTVERS3;
        clnt_control(client, CLSET_VERS, reinterpret_cast<char *>(&vers));
        continue;
      }
    }
    watchdog_stop(w);
    fprintf(err, "%s\n", clnt_sperror(client, what));
    return -1;
  }
}

// The result routine of the collected mount list: head is the collection.
bool_t collect_reply(XDR *xdrs, exportq_collect *lines)
{
  return mount_list_each(xdrs, exportq_collect_add, lines,
                         MOUNT_REPLY_MAX_BYTES, MOUNT_REPLY_MAX_RECORDS);
}

}  // namespace

int exportq_fetch_mount_lines(exportq_client *c, watchdog *w,
                              exportq_collect *lines, FILE *err)
{
  const exportq_mode_row *r = exportq_mode_of(EXPORTQ_HOSTS);
  return call(c->client, r->proc, mount_xdrproc(collect_reply), lines, w,
              r->call_name, err);
}

int exportq_fetch_exports(exportq_client *c, watchdog *w, export_entry **head,
                          FILE *err)
{
  *head = nullptr;
  const exportq_mode_row *r = exportq_mode_of(EXPORTQ_EXPORTS);
  return call(c->client, r->proc, mount_xdrproc(xdr_export_list),
              reinterpret_cast<void **>(head), w, r->call_name, err);
}
