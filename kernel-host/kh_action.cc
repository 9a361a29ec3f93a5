#include "kh_action.h"

#include <string.h>

#include <string>

#include "kh/module.h"
#include "kh_loader.h"
#include "kh_registry.h"

namespace {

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

// In name order, so that the usage text reads as a sorted list.
constexpr kh_action actions[] = {
    {.name = "info", .usage = "", .run = info_run},
};

}  // namespace

std::span<const kh_action> kh_action_all()
{
  return actions;
}

const kh_action *kh_action_find(const char *name)
{
  for (const kh_action &a : actions) {
    if (strcmp(a.name, name) == 0) return &a;
  }
  return nullptr;
}
