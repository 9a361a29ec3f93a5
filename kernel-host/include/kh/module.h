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

#define MODULE_AUTHOR(text)
#define MODULE_DESCRIPTION(text)
#define EXPORT_NO_SYMBOLS

// The entry points the loader calls: init_module returns 0 when loaded, or
// the negated error that makes the load fail.
extern "C" int init_module(void);
extern "C" void cleanup_module(void);

#endif
