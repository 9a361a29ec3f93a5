#include "kh_action.h"

#include <string.h>

#include <string>

#include "kh/module.h"
#include "kh_loader.h"
#include "kh_registry.h"

namespace {

kh_action *actions = nullptr;

// The module's name, use count and registrations.
int info_run(kh_loaded *m, int argc, char **argv, FILE *out)
{
  (void)argc;
  (void)argv;
  fprintf(out, "module %s, use count %ld\n", m->name.c_str(),
          kh_module_usecount(m));
  for (const kh_registration &r : kh_registry_list()) {
    if (r.owner == m->mod)
      fprintf(out, "registered %s %s\n", r.kind.c_str(), r.what.c_str());
  }
  return 0;
}

}  // namespace

KH_ACTION(info_action, "info", "", info_run);

void kh_action_add(kh_action *action)
{
  // Kept in name order so that the usage text is stable whatever order the
  // host's files were linked in.
  kh_action **at = &actions;
  while (*at != nullptr && strcmp((*at)->name, action->name) < 0)
    at = &(*at)->next;
  action->next = *at;
  *at = action;
}

kh_action *kh_action_find(const char *name)
{
  for (kh_action *a = actions; a != nullptr; a = a->next) {
    if (strcmp(a->name, name) == 0) return a;
  }
  return nullptr;
}

kh_action *kh_action_first()
{
  return actions;
}
