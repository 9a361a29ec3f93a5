// What modhost can do with a loaded module, besides loading and unloading
// it: one static table of actions, and `modhost MODULE -- ACTION ARGS...`
// runs one.  An action is a row of that table in kh_action.cc.
#ifndef KH_ACTION_H
#define KH_ACTION_H

#include <stdio.h>

#include <span>

struct kh_loaded;

struct kh_action {
  const char *name;
  const char *usage;  // one line: the arguments after the name
  // Runs with the module loaded; argv[0] is the action's name.  Writes its
  // report to out and returns the exit status modhost ends with (0 or 1).
  int (*run)(kh_loaded *m, int argc, char **argv, FILE *out);
};

// Every action, in the order the usage text lists them; never empty.  The
// table is static: the caller neither changes nor frees it.
std::span<const kh_action> kh_action_all();

// Returns the action whose name is name (compared whole), a row of
// kh_action_all(); returns null when there is no such action.
const kh_action *kh_action_find(const char *name);

#endif
