// Reading a loaded module's information block (kh/module.h).
#ifndef KH_MODINFO_HOST_H
#define KH_MODINFO_HOST_H

struct kh_loaded;

// Returns the text the module gave for tag ("description",
// "kernel_version", "parm_desc_io", ...); returns null when it gave none.
const char *kh_modinfo(const kh_loaded *m, const char *tag);

#endif
