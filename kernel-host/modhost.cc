/*
 * Runs one module from load to unload for the command line. Options, parameters and the action
 * name are checked before anything is loaded, so a usage error never runs module code. The
 * action's report is collected in memory and written while the module is still loaded; the unload
 * follows even when the action or the write failed. Log lines bypass the report and go to the
 * error stream's descriptor.
 */
#include "modhost.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kh_action.h"
#include "kh_loader.h"
#include "kh_log.h"
#include "kh_tool.h"

namespace {

const char synopsis[] =
    "usage: %s [-c LEVEL] MODULE [NAME=VALUE...] [-- ACTION [ARGS...]]\n"
    "       %s --help | --version\n";

// The brief form stops after the synopsis; the full one adds the options and walks the action
// table, so the list follows what is registered there.
std::string format_usage(const char *prog, bool brief)
{
  std::string text;
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  if (f == nullptr) return text;
  fprintf(f, synopsis, prog, prog);
  if (!brief) {
    fprintf(f,
            "  -c LEVEL  show kernel log lines of level below LEVEL (0-8, "
            "default 7)\n"
            "  MODULE    a module object; a bare name such as lzwppp.so is "
            "looked up\n"
            "            in %s\n"
            "actions:\n",
            kh_module_dir());
    for (const kh_action &a : kh_action_all())
      fprintf(f, "  %s%s%s\n", a.name, a.usage[0] ? " " : "", a.usage);
  }
  // The buffer and its length are final only once the stream is closed; after that the memory is
  // ours to free.
  fclose(f);
  text.assign(buf, len);
  free(buf);
  return text;
}

// An empty message means that no module was given: the full usage is printed alone. Otherwise the
// message comes first, with the brief usage after it.
int bad_usage(const char *prog, FILE *err, const std::string &what)
{
  if (!what.empty()) fprintf(err, "%s: %s\n", prog, what.c_str());
  fputs(format_usage(prog, !what.empty()).c_str(), err);
  return 1;
}

// Runs the action with its report collected, so that the report reaches
// out in one checked write.
int run_action(const kh_action *action, kh_loaded *m, int argc, char **argv,
               std::string *report)
{
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  if (f == nullptr) return -1;
  int status = action->run(m, argc, argv, f);
  // A failed close means the collected text may be incomplete, so it overrides the action's own
  // status.
  if (fclose(f) != 0) status = -1;
  report->assign(buf, len);
  free(buf);
  return status;
}

}  // namespace

int modhost_main(int argc, char **argv, FILE *out, FILE *err)
{
  const char *prog = argc > 0 ? argv[0] : "modhost";
  int level = 7;
  int i = 1;
  // A lone "-" ends the options and is taken as the module name.
  while (i < argc && argv[i][0] == '-' && argv[i][1] != '\0') {
    const char *opt = argv[i];
    if (strcmp(opt, "-h") == 0 || strcmp(opt, "--help") == 0)
      return kh_tool_write(out, format_usage(prog, false), prog, err);
    if (strcmp(opt, "--version") == 0)
      return kh_tool_write(
          out, std::string(prog) + " (quellar-tools) " + KH_VERSION "\n", prog,
          err);
    if (strcmp(opt, "-c") != 0)
      return bad_usage(prog, err, "unknown option '" + std::string(opt) + "'");
    if (i + 1 >= argc)
      return bad_usage(prog, err, "option '-c' needs an argument");
    char *end = nullptr;
    // strtol reports overflow only through errno, so it must be zero beforehand. The end pointer
    // catches trailing text: "7x" stops at the x and is refused.
    errno = 0;
    long v = strtol(argv[i + 1], &end, 10);
    if (argv[i + 1][0] == '\0' || *end != '\0' || errno != 0 || v < 0 || v > 8)
      return bad_usage(
          prog, err,
          "-c: '" + std::string(argv[i + 1]) + "' is no log level (0-8)");
    level = (int)v;
    i += 2;  // the option and its value
  }
  if (i >= argc) return bad_usage(prog, err, "");
  const char *name = argv[i++];
  std::vector<std::string> params;
  while (i < argc && strcmp(argv[i], "--") != 0) params.push_back(argv[i++]);
  // Without "--" the action is info, with an argument vector made up to match what a typed action
  // would get.
  const char *action_name = "info";
  int action_argc = 1;
  char *info_argv[] = {(char *)"info", nullptr};
  char **action_argv = info_argv;
  if (i < argc) {
    i++;  // the "--"
    if (i >= argc) return bad_usage(prog, err, "no action after '--'");
    action_name = argv[i];
    action_argc = argc - i;
    // The action sees its own name as argument 0, as a program does.
    action_argv = argv + i;
  }
  const kh_action *action = kh_action_find(action_name);
  if (action == nullptr)
    return bad_usage(prog, err,
                     "unknown action '" + std::string(action_name) + "'");

  // Buffered text must go out before log lines are written to the same descriptor, or the order
  // would be mixed up.
  fflush(err);
  kh_log_set_console(level, fileno(err));
  kh_loaded *m = nullptr;
  std::string why;
  int r = kh_module_load(kh_module_path(name), params, &m, &why);
  if (r != 0) {
    fprintf(err, "%s: cannot load %s: %s\n", prog, name, why.c_str());
    return 1;
  }
  std::string report;
  int status = run_action(action, m, action_argc, action_argv, &report);
  if (status < 0) {
    fprintf(err, "%s: %s: no memory for the report\n", prog, action_name);
    status = 1;
  } else if (kh_tool_write(out, report, prog, err) != 0) {
    // Recorded rather than returned, because the module still has to be unloaded.
    status = 1;
  }
  // Copied because m must not be used after the unload, while the message below needs the name.
  std::string module_name = m->name;
  r = kh_module_unload(m, &why);
  if (r != 0) {
    fprintf(err, "%s: cannot unload %s: %s\n", prog, module_name.c_str(),
            why.c_str());
    return 1;
  }
  // The unload can succeed and still leave a complaint in why, which also makes the run fail.
  if (!why.empty()) {
    fprintf(err, "%s: %s\n", prog, why.c_str());
    return 1;
  }
  return status;
}
