/*
 * Opens a shared object as a module, writes its parameters through descriptor symbols and runs its
 * init and cleanup functions. A load goes from dlopen through symbol lookup and parameters to
 * init_module, and each failure after the open closes the object again. While init or cleanup
 * runs, the registry is told which module is active, so a new registration carries its owner and
 * leftovers can be found by it. Leftovers are dropped before dlclose, while the module's memory is
 * still mapped.
 */
#include "kh_loader.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "kh/module.h"
#include "kh_registry.h"

namespace {

// "name=value" -> the module's parameter of that name.
int set_param(void *handle, const std::string &word, std::string *err)
{
  size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0) {
    *err = "parameter '" + word + "' is not of the form name=value";
    return -EINVAL;
  }
  std::string name = word.substr(0, eq);
  std::string value = word.substr(eq + 1);
  // A parameter is a descriptor exported under the prefix plus its name, holding a type letter and
  // the variable's address. An unknown name therefore shows up as a missing symbol.
  auto *parm = (const struct kh_module_parm *)dlsym(
      handle, (KH_PARM_PREFIX + name).c_str());
  if (parm == nullptr) {
    *err = "unknown parameter '" + name + "'";
    return -EINVAL;
  }
  char *end = nullptr;
  // strtol reports overflow through errno and leaves it alone on success, so an old value has to
  // be cleared first. Base 0 reads "0x15" as 21 and a leading 0 as octal.
  errno = 0;
  long v = strtol(value.c_str(), &end, 0);
  if (value.empty() || *end != '\0' || errno != 0) {
    *err = "parameter '" + name + "': '" + value + "' is not a number";
    return -EINVAL;
  }
  long lo, hi;
  switch (parm->type[0]) {
    case 'b':
      lo = 0, hi = 255;
      break;
    case 'h':
      // Spans the signed and the unsigned range, so 65535 is accepted and ends up as -1 in the
      // short.
      lo = -32768, hi = 65535;
      break;
    case 'i':
      lo = -2147483648L, hi = 4294967295L;
      break;
    case 'l':
      // strtol has already refused what a long cannot hold, so the range test is made to pass.
      lo = v, hi = v;
      break;
    default:
      *err = "parameter '" + name + "' has an unknown type";
      return -EINVAL;
  }
  if (v < lo || v > hi) {
    *err = "parameter '" + name + "': " + value + " is out of range";
    return -EINVAL;
  }
  switch (parm->type[0]) {
    case 'b':
      *(unsigned char *)parm->addr = (unsigned char)v;
      break;
    case 'h':
      *(short *)parm->addr = (short)v;
      break;
    case 'i':
      *(int *)parm->addr = (int)v;
      break;
    case 'l':
      *(long *)parm->addr = v;
      break;
  }
  return 0;
}

void drop_leftovers(struct module *mod, std::string *err)
{
  // The list is a copy, so removing entries in the loop does not disturb the walk.
  for (const kh_registration &r : kh_registry_list()) {
    if (r.owner != mod) continue;
    if (!err->empty()) *err += "; ";
    *err += "module left " + r.kind + " " + r.what + " registered";
    kh_registry_remove(r.kind.c_str(), r.record);
  }
}

}  // namespace

const char *kh_module_dir()
{
  return KH_MODULE_DIR;
}

std::string kh_module_path(const std::string &name, const char *dir)
{
  if (name.find('/') != std::string::npos) return name;
  std::string d = dir ? dir : kh_module_dir();
  if (!d.empty() && d.back() != '/') d += '/';
  return d + name;
}

int kh_module_load(const std::string &path,
                   const std::vector<std::string> &params, kh_loaded **out,
                   std::string *err)
{
  *out = nullptr;
  err->clear();
  // RTLD_NOW makes an unresolved function fail here instead of in the middle of init_module.
  // RTLD_LOCAL keeps the names that modules share, such as init_module, apart.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *why = dlerror();
    *err = why ? why : "cannot open";
    return -ENOENT;
  }
  auto *mod = (struct module *)dlsym(handle, "__this_module");
  auto *init = (int (*)(void))dlsym(handle, "init_module");
  auto *cleanup = (void (*)(void))dlsym(handle, "cleanup_module");
  if (mod == nullptr || init == nullptr || cleanup == nullptr) {
    *err = path +
           ": not a module (no __this_module, init_module or "
           "cleanup_module)";
    dlclose(handle);
    return -EINVAL;
  }
  // Parameters are written before init runs, so init_module already sees them.
  for (const std::string &word : params) {
    int r = set_param(handle, word, err);
    if (r != 0) {
      dlclose(handle);
      return r;
    }
  }
  kh_registry_set_loading(mod);
  int r = init();
  kh_registry_set_loading(nullptr);
  if (r != 0) {
    *err =
        std::string(mod->name) + ": init_module returned " + std::to_string(r);
    drop_leftovers(mod, err);
    dlclose(handle);
    return r;
  }
  *out = new kh_loaded;
  (*out)->handle = handle;
  (*out)->mod = mod;
  (*out)->path = path;
  (*out)->name = mod->name;
  return 0;
}

int kh_module_unload(kh_loaded *m, std::string *err)
{
  err->clear();
  if (m->mod->usecount > 0) {
    *err = m->name + ": module is in use (use count " +
           std::to_string(m->mod->usecount) + ")";
    return -EBUSY;
  }
  auto *cleanup = (void (*)(void))dlsym(m->handle, "cleanup_module");
  kh_registry_set_loading(m->mod);
  cleanup();
  kh_registry_set_loading(nullptr);
  // err is still empty here, so text in it afterwards means leftovers. The unload returns 0 either
  // way.
  drop_leftovers(m->mod, err);
  dlclose(m->handle);
  delete m;
  return 0;
}

long kh_module_usecount(const kh_loaded *m)
{
  return m->mod->usecount;
}
