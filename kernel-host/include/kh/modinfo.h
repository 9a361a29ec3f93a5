// The module's information block: its description, the description of
// each parameter and the kernel version it was built for, as texts the
// loader and tools can read back (kh_modinfo.h).  Include after
// kh/module.h; each tag may appear once in a module.
#ifndef KH_MODINFO_H
#define KH_MODINFO_H

#include "kh/module.h"

#define KH_MODINFO_PREFIX "__kh_modinfo_"
#define KH_MODINFO(tag, text)                     \
  extern "C" {                                    \
  extern const char __kh_modinfo_##tag[];         \
  const char __kh_modinfo_##tag[] = text;         \
  }

// kh/module.h leaves the description out of the module; keep it.
#undef MODULE_DESCRIPTION
#define MODULE_DESCRIPTION(text) KH_MODINFO(description, text)
#define MODULE_PARM_DESC(var, text) KH_MODINFO(parm_desc_##var, text)
#define MODULE_KERNEL_VERSION(text) KH_MODINFO(kernel_version, text)

#endif
