/*
 * Routes a logind_source's calls to the one shared ts_world, so what a test sets up there lasts
 * until lt_world_reset.
 */
#include "logind_testutil.h"

#include <string.h>

const logind_source lt_source = {
    .running = ts_world_running,
    .sessions = ts_world_sessions,
    .uid = ts_world_uid,
    .session_class = ts_world_class,
    .state = ts_world_state,
    .tty = ts_world_tty,
    .stamp = ts_world_stamp,
    .user = ts_world_getpwuid,
    .sessions_dir = nullptr,
};

void lt_world_reset()
{
  ts_world_reset();
  ts_world.users = {{4101, "alice"}, {4102, "bob"}};
}

std::string lt_user_on_line(const struct utmp &r)
{
  // A name that fills its whole utmp field has no closing NUL, so strnlen bounds each read by the
  // field's size.
  return std::string(r.ut_user, strnlen(r.ut_user, sizeof r.ut_user)) + " on " +
         std::string(r.ut_line, strnlen(r.ut_line, sizeof r.ut_line));
}
