// Loading a module built as its own shared object (kernel_module() in
// CMake): parameters set from "name=value" words, init_module called and
// its registrations recorded; unloading refused while the use count is
// above 0, else cleanup_module called and the object closed.
#ifndef KH_LOADER_H
#define KH_LOADER_H

#include <string>
#include <vector>

struct module;

struct kh_loaded {
  void *handle = nullptr;
  struct module *mod = nullptr;  // the module's __this_module
  std::string path;
  std::string name;  // the module's own name
};

// The directory of the installed modules.
const char *kh_module_dir();

// Where the loader finds a module named on a command line: a name with a
// '/' is a path, used as it is; a bare name such as "lzwppp.so" is a file
// of dir (kh_module_dir() when dir is null), as insmod looks a module up
// in the module directory.
std::string kh_module_path(const std::string &name, const char *dir = nullptr);

// Loads the module at path.  On success returns 0 and *out (release with
// kh_module_unload).  On failure returns the negated error number (-22 for
// a bad parameter or an object that is no module, -2 when it cannot be
// opened, or init_module's own non-zero result) with the reason in *err,
// and nothing stays loaded.
int kh_module_load(const std::string &path,
                   const std::vector<std::string> &params, kh_loaded **out,
                   std::string *err);

// Unloads the module and releases m, and returns 0; a registration the
// module left behind is dropped and named in *err.  Returns -16 with the
// reason in *err while the use count is above 0; the module stays loaded
// and m stays valid.
int kh_module_unload(kh_loaded *m, std::string *err);

// The module's use count.
long kh_module_usecount(const kh_loaded *m);

#endif
