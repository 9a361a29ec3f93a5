// The records modules hand to kernel layers (a PPP compressor, a video
// device, ...), kept in one list so that the loader can tell what a module
// registered and what it left behind.  Each layer's own register call
// (isdn_ppp_register_compressor, ...) checks its rules and then records
// the registration here.
#ifndef KH_REGISTRY_H
#define KH_REGISTRY_H

#include <string>
#include <vector>

struct module;

struct kh_registration {
  std::string kind;      // the layer, e.g. "isdn_ppp"
  void *record;          // the module's record
  struct module *owner;  // the module being loaded when it registered, or null
  std::string what;      // how modhost shows it, e.g. "compressor 21"
};

// Records a registration; the owner is the module whose init_module runs.
void kh_registry_add(const char *kind, void *record, const std::string &what);

// Forgets the registration of record.  Returns 0; returns -1 when it was
// not recorded.
int kh_registry_remove(const char *kind, void *record);

std::vector<kh_registration> kh_registry_list();

// Returns the first record of that kind registered for which match (when
// not null) returns true; returns null when there is no such record.
void *kh_registry_find(const char *kind,
                       bool (*match)(void *record, const void *arg) = nullptr,
                       const void *arg = nullptr);

// The module whose init_module or cleanup_module is running, as the
// loader sets it; null when none runs.
void kh_registry_set_loading(struct module *mod);
struct module *kh_registry_loading();

#endif
