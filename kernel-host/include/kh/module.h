// What makes a module: its use count, its entry points and its parameters.
// Every module has one `__this_module` (the build supplies it); the host
// refuses to unload a module whose count is above 0.
#ifndef KH_MODULE_H
#define KH_MODULE_H

struct module {
  const char *name;
  long usecount;
};

extern "C" struct module __this_module;

#define MOD_INC_USE_COUNT (__this_module.usecount++)
#define MOD_DEC_USE_COUNT (__this_module.usecount--)
#define MOD_IN_USE (__this_module.usecount != 0)

// A parameter the loader may set from "name=value" before init_module.
// Types: "i" int, "l" long, "h" short, "b" byte.
struct kh_module_parm {
  const char *name;
  const char *type;
  void *addr;
};

#define KH_PARM_PREFIX "__kh_parm_"
#define MODULE_PARM(var, type)                                      \
  extern "C" {                                                      \
  extern const struct kh_module_parm __kh_parm_##var;               \
  const struct kh_module_parm __kh_parm_##var = {#var, type, &var}; \
  }

// The module's information block: its description, the description of
// each parameter and the kernel version it was built for, as texts the
// loader and tools can read back (kh_modinfo.h).  Each tag may appear once
// in a module.
#define KH_MODINFO_PREFIX "__kh_modinfo_"
#define KH_MODINFO(tag, text)             \
  extern "C" {                            \
  extern const char __kh_modinfo_##tag[]; \
  const char __kh_modinfo_##tag[] = text; \
  }
#define MODULE_DESCRIPTION(text) KH_MODINFO(description, text)
#define MODULE_PARM_DESC(var, text) KH_MODINFO(parm_desc_##var, text)
#define MODULE_KERNEL_VERSION(text) KH_MODINFO(kernel_version, text)

#define MODULE_AUTHOR(text)
#define EXPORT_NO_SYMBOLS

// The entry points the loader calls: init_module returns 0 when loaded, or
// the negated error that makes the load fail.
extern "C" int init_module(void);
extern "C" void cleanup_module(void);

#endif
