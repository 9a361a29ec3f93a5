/*
 * Finds a module's text by looking up the prefix plus the tag as a symbol; the pointer leads into
 * the loaded object and is invalid after unloading.
 */
#include "kh_modinfo.h"

#include <dlfcn.h>

#include <string>

#include "kh/module.h"
#include "kh_loader.h"

const char *kh_modinfo(const kh_loaded *m, const char *tag)
{
  return static_cast<const char *>(
      dlsym(m->handle, (std::string(KH_MODINFO_PREFIX) + tag).c_str()));
}
