/*
 * Joins two sources of sessions into one scan: logind's sessions are read at the start, then the
 * login records are taken one by one, each marking the logind entry it names. Entries still
 * unmarked at the end of the file are sessions the file lacks, so scan_unnamed is right only after
 * scan_next_record has returned null. A scan runs from scan_begin to scan_end.
 */
#include "scan.h"

#include <paths.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

// Copies a field's text (up to its first NUL, or the whole field) into a
// slot of width n: at most n - 1 characters, terminated.
template <size_t N, size_t M>
void copy_text(char (&slot)[N], const char (&field)[M])
{
  // A slot is wider than its field, so even a field without a NUL fits whole with its terminator.
  static_assert(N > M);
  size_t len = strnlen(field, M);
  memcpy(slot, field, len);
  slot[len] = '\0';
}

static_assert(sizeof(((struct utmp *)nullptr)->ut_user) == RUSERS_MAXUSERLEN);
static_assert(sizeof(((struct utmp *)nullptr)->ut_line) == RUSERS_MAXLINELEN);
static_assert(sizeof(((struct utmp *)nullptr)->ut_host) == RUSERS_MAXHOSTLEN);

}  // namespace

const rusers_env rusers_system_env = {
    .reader = &rusers_onepass_reader,
    .onepass_path = _PATH_UTMP,
    .dev_dir = "/dev/",
    .clock = time,
    .lock_busy = rusers_onepass_pause,
    .sessions = &rusers_sdlogin_source,
};

const char *rusers_sources(const rusers_env *env, char *buf, size_t n)
{
  if (!env->sessions->running())
    snprintf(buf, n, "sessions from %s", env->onepass_path);
  else if (access(env->onepass_path, F_OK) == 0)
    snprintf(buf, n, "sessions from logind and %s", env->onepass_path);
  else
    snprintf(buf, n, "sessions from logind");
  return buf;
}

void scan_begin(rusers_scan_ctx *ctx)
{
  const rusers_env *env = ctx->env;
  // Drops the entries of an earlier scan, which would otherwise be listed again when logind is not
  // running.
  ctx->logind.count = 0;
  if (env->sessions->running()) rusers_logind_read(env->sessions, &ctx->logind);
  ctx->utmp.path = env->onepass_path;
  ctx->utmp.lock_busy = env->lock_busy;
  env->reader->begin(&ctx->utmp);
}

void scan_end(rusers_scan_ctx *ctx)
{
  ctx->env->reader->end(&ctx->utmp);
}

const struct utmp *scan_next_record(rusers_scan_ctx *ctx)
{
  for (;;) {
    const struct utmp *u = ctx->env->reader->next(&ctx->utmp);
    if (u == nullptr) return nullptr;
    if (!is_user_session(u)) continue;
    if (ctx->logind.count > 0) {
      char user[RUSERS_MAXUSERLEN + 1], line[RUSERS_MAXLINELEN + 1];
      copy_text(user, u->ut_user);
      copy_text(line, u->ut_line);
      rusers_logind_mark(&ctx->logind, user, line);
    }
    return u;
  }
}

size_t scan_unnamed(const rusers_scan_ctx *ctx)
{
  return rusers_logind_unnamed(&ctx->logind);
}

bool scan_next_listed(rusers_scan_ctx *ctx, scan_walk *w, unsigned filled)
{
  // Checked before a record is taken, so a full list stops reading at once; a file with 100
  // sessions leaves no room for logind's.
  if (filled >= RUSERS_MAXUSERS) return false;
  if (!w->file_done) {
    const struct utmp *u = scan_next_record(ctx);
    if (u != nullptr) {
      copy_text(w->record.user, u->ut_user);
      copy_text(w->record.line, u->ut_line);
      copy_text(w->record.host, u->ut_host);
      w->record.start = u->ut_tv.tv_sec;
      w->cur = &w->record;
      return true;
    }
    // Remembered in the walk, so later calls go straight to the logind entries and do not call the
    // reader after its end.
    w->file_done = true;
  }
  while (w->logind_next < ctx->logind.count) {
    const rusers_logind_entry *e = &ctx->logind.entries[w->logind_next++];
    // Already listed from its login record.
    if (e->named) continue;
    w->cur = e;
    return true;
  }
  return false;
}
