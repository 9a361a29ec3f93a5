#include "modhost.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kh_action.h"
#include "kh_loader.h"
#include "kh_log.h"

namespace {

void usage(const char *prog, FILE *err)
{
  fprintf(err,
          "usage: %s [-c LEVEL] MODULE [NAME=VALUE...] [-- ACTION [ARGS...]]\n"
          "  -c LEVEL  show kernel log lines of level below LEVEL (0-8, "
          "default 7)\n"
          "actions:\n",
          prog);
  for (kh_action *a = kh_action_first(); a != nullptr; a = a->next)
    fprintf(err, "  %s%s%s\n", a->name, a->usage[0] ? " " : "", a->usage);
}

}  // namespace

int modhost_main(int argc, char **argv, FILE *out, FILE *err)
{
  const char *prog = argc > 0 ? argv[0] : "modhost";
  int level = 7;
  int i = 1;
  if (i < argc && (strcmp(argv[i], "-h") == 0 ||
                   strcmp(argv[i], "--help") == 0)) {
    usage(prog, out);
    return 0;
  }
  if (i < argc && strcmp(argv[i], "-c") == 0) {
    char *end = nullptr;
    if (i + 1 >= argc || (level = (int)strtol(argv[i + 1], &end, 10),
                          *end != '\0' || level < 0 || level > 8)) {
      usage(prog, err);
      return 1;
    }
    i += 2;
  }
  if (i >= argc || argv[i][0] == '-') {
    usage(prog, err);
    return 1;
  }
  const char *path = argv[i++];
  std::vector<std::string> params;
  while (i < argc && strcmp(argv[i], "--") != 0)
    params.push_back(argv[i++]);
  const char *action_name = "info";
  int action_argc = 1;
  char *info_argv[] = {(char *)"info", nullptr};
  char **action_argv = info_argv;
  if (i < argc) {
    i++;  // the "--"
    if (i >= argc) {
      usage(prog, err);
      return 1;
    }
    action_name = argv[i];
    action_argc = argc - i;
    action_argv = argv + i;
  }
  kh_action *action = kh_action_find(action_name);
  if (action == nullptr) {
    fprintf(err, "%s: unknown action '%s'\n", prog, action_name);
    usage(prog, err);
    return 1;
  }

  fflush(err);
  kh_log_set_console(level, fileno(err));
  kh_loaded *m = nullptr;
  std::string why;
  int r = kh_module_load(path, params, &m, &why);
  if (r != 0) {
    fprintf(err, "%s: cannot load %s: %s\n", prog, path, why.c_str());
    return 1;
  }
  int status = action->run(m, action_argc, action_argv, out);
  fflush(out);
  std::string name = m->name;
  r = kh_module_unload(m, &why);
  if (r != 0) {
    fprintf(err, "%s: cannot unload %s: %s\n", prog, name.c_str(),
            why.c_str());
    return 1;
  }
  if (!why.empty()) {
    fprintf(err, "%s: %s\n", prog, why.c_str());
    return 1;
  }
  return status;
}
