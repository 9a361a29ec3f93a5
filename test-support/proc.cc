/*
 * Scans /proc for the children of one process and records each child's state and executable. An
 * executable is then matched to a file by device and inode, not by path.
 */
#include "proc.h"

#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

std::vector<ts_proc_entry> ts_children(pid_t parent)
{
  std::vector<ts_proc_entry> kids;
  DIR *d = opendir("/proc");
  if (d == nullptr) return kids;
  while (struct dirent *e = readdir(d)) {
    pid_t pid = static_cast<pid_t>(atol(e->d_name));
    // Names that are not numbers, such as "self", convert to 0 and are skipped.
    if (pid <= 0) continue;
    std::string base = std::string("/proc/") + e->d_name;
    FILE *f = fopen((base + "/stat").c_str(), "r");
    // A process can end between the directory read and this open.
    if (f == nullptr) continue;
    char line[1024];
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = '\0';
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
    const char *paren = strrchr(line, ')');
    char state;
    int ppid;
    if (paren == nullptr || sscanf(paren + 1, " %c %d", &state, &ppid) != 2 ||
        ppid != parent)
      continue;
    char exe[PATH_MAX];
    // readlink adds no terminator, so the length bounds the string.
    ssize_t len = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
    struct stat st;
    bool known = stat((base + "/exe").c_str(), &st) == 0;
    kids.push_back({pid, state,
                    len > 0 ? std::string(exe, static_cast<size_t>(len)) : "",
                    known ? st.st_dev : 0, known ? st.st_ino : 0});
  }
  closedir(d);
  return kids;
}

bool ts_runs_file(const ts_proc_entry &e, const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && e.exe_ino != 0 &&
         e.exe_dev == st.st_dev && e.exe_ino == st.st_ino;
}
