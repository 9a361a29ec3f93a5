// What modhost can do with a loaded module, besides loading and unloading
// it: each layer's host code adds its actions (one file each) with
// KH_ACTION, and `modhost MODULE -- ACTION ARGS...` runs one.
#ifndef KH_ACTION_H
#define KH_ACTION_H

#include <stdio.h>

struct kh_loaded;

struct kh_action {
  const char *name;
  const char *usage;  // one line: the arguments after the name
  // Runs with the module loaded; argv[0] is the action's name.  Writes its
  // report to out and returns the exit status modhost ends with (0 or 1).
  int (*run)(kh_loaded *m, int argc, char **argv, FILE *out);
  kh_action *next;
};

void kh_action_add(kh_action *action);
kh_action *kh_action_find(const char *name);
kh_action *kh_action_first();

#define KH_ACTION(var, name, usage, fn)              \
  static kh_action var = {name, usage, fn, nullptr}; \
  static int var##_added = (kh_action_add(&var), 0)

#endif
