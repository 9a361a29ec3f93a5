#include "rusers_proc.h"

#include <stdint.h>
#include <string.h>

#include "tty_idle.h"

namespace {

// Copies the first bytes of a text into an inline version 2 text of width
// N.  The text ends at its first NUL and every byte after it is NUL, so no
// byte of the login record beyond the text (nor of an earlier reply) ever
// reaches the wire.
template <size_t N, size_t M>
void copy_inline(char (&dst)[N], const char (&text)[M])
{
  static_assert(N <= M);
  size_t len = strnlen(text, N);
  memcpy(dst, text, len);
  memset(dst + len, 0, N - len);
}

// A list copies a session's texts whole into its reply.
static_assert(
    sizeof rusers_proc_ctx::v3_users[0] == sizeof rusers_logind_entry::user &&
    sizeof rusers_proc_ctx::v3_lines[0] == sizeof rusers_logind_entry::line &&
    sizeof rusers_proc_ctx::v3_hosts[0] == sizeof rusers_logind_entry::host);

// The protocol's 32-bit time fields carry the low 32 bits (readers take
// them as unsigned: right until 2106).
int32_t wire_time(int64_t t)
{
  return static_cast<int32_t>(static_cast<uint32_t>(t));
}

// A session without a terminal cannot be examined.
unsigned listed_idle(tty_idle_view *dev, const rusers_logind_entry &s)
{
  return s.line[0] == '\0' ? RUSERS_IDLE_UNKNOWN
                           : tty_idle_minutes(dev, s.line);
}

}  // namespace

void *count_sessions(rusers_proc_ctx *ctx, void *, struct svc_req *)
{
  ctx->count = 0;
  scan_begin(&ctx->scan);
  while (scan_next_record(&ctx->scan) != nullptr) ctx->count++;
  scan_end(&ctx->scan);
  ctx->count += static_cast<int>(scan_unnamed(&ctx->scan));
  return &ctx->count;
}

session_list_v3 *list_sessions_v3(rusers_proc_ctx *ctx, int)
{
  unsigned i = 0;
  ctx->v3_list.count = 0;
  ctx->v3_list.entries = ctx->v3_records;
  tty_idle_view dev =
      tty_idle_open(ctx->scan.env->dev_dir, ctx->scan.env->clock);
  scan_walk w;
  scan_begin(&ctx->scan);
  while (scan_next_listed(&ctx->scan, &w, i)) {
    session_v3 *s = &ctx->v3_records[i];
    memcpy(ctx->v3_users[i], w.cur->user, sizeof ctx->v3_users[i]);
    memcpy(ctx->v3_lines[i], w.cur->line, sizeof ctx->v3_lines[i]);
    memcpy(ctx->v3_hosts[i], w.cur->host, sizeof ctx->v3_hosts[i]);
    s->user = ctx->v3_users[i];
    s->line = ctx->v3_lines[i];
    s->host = ctx->v3_hosts[i];
    s->type = RUSERS_USER_PROCESS;
    s->login_time = wire_time(w.cur->start);
    s->idle_minutes = listed_idle(&dev, *w.cur);
    i++;
  }
  ctx->v3_list.count = i;
  scan_end(&ctx->scan);
  tty_idle_close(&dev);
  return &ctx->v3_list;
}

idle_list *list_sessions_idle(rusers_proc_ctx *ctx, int)
{
  unsigned i = 0;
  ctx->v2_list.entries = ctx->v2_pointers;
  ctx->v2_list.count = 0;
  tty_idle_view dev =
      tty_idle_open(ctx->scan.env->dev_dir, ctx->scan.env->clock);
  scan_walk w;
  scan_begin(&ctx->scan);
  while (scan_next_listed(&ctx->scan, &w, i)) {
    idle_entry *e = &ctx->v2_records[i];
    ctx->v2_pointers[i] = e;
    e->login.login_time = wire_time(w.cur->start);
    e->idle_minutes = listed_idle(&dev, *w.cur);
    copy_inline(e->login.line, w.cur->line);
    copy_inline(e->login.name, w.cur->user);
    copy_inline(e->login.host, w.cur->host);
    i++;
  }
  ctx->v2_list.count = i;
  scan_end(&ctx->scan);
  tty_idle_close(&dev);
  return &ctx->v2_list;
}

void *rusers_names_3(rusers_proc_ctx *ctx, void *, struct svc_req *)
{
  return list_sessions_v3(ctx, 0);
}
void *rusers_allnames_3(rusers_proc_ctx *ctx, void *, struct svc_req *)
{
  return list_sessions_v3(ctx, 1);
}
void *rusers_names_idle(rusers_proc_ctx *ctx, void *, struct svc_req *)
{
  return list_sessions_idle(ctx, 0);
}
void *rusers_allnames_idle(rusers_proc_ctx *ctx, void *, struct svc_req *)
{
  return list_sessions_idle(ctx, 1);
}
