/*
 * Keeps registrations in order of arrival and stamps each with the module marked as loading at
 * that moment, or null when none is. Entries are matched by the text of their kind and, for
 * removal, by the address of the record.
 */
#include "kh_registry.h"

#include <string.h>

namespace {

std::vector<kh_registration> registrations;
struct module *loading = nullptr;

}  // namespace

void kh_registry_add(const char *kind, void *record, const std::string &what)
{
  registrations.push_back({kind, record, loading, what});
}

int kh_registry_remove(const char *kind, void *record)
{
  for (auto it = registrations.begin(); it != registrations.end(); ++it) {
    if (it->kind == kind && it->record == record) {
      registrations.erase(it);
      return 0;
    }
  }
  return -1;
}

std::vector<kh_registration> kh_registry_list()
{
  // Returned by value, so a caller can remove entries while walking its own copy.
  return registrations;
}

void *kh_registry_find(const char *kind,
                       bool (*match)(void *record, const void *arg),
                       const void *arg)
{
  for (const kh_registration &r : registrations) {
    if (r.kind == kind && (match == nullptr || match(r.record, arg)))
      return r.record;
  }
  return nullptr;
}

void kh_registry_set_loading(struct module *mod)
{
  loading = mod;
}

struct module *kh_registry_loading()
{
  return loading;
}
