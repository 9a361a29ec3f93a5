// modhost: loads one module with its parameters, reports what it
// registered, runs one action on it and unloads it.
//   modhost [-c LEVEL] MODULE [NAME=VALUE...] [-- ACTION [ARGS...]]
#ifndef KH_MODHOST_H
#define KH_MODHOST_H

#include <stdio.h>

// Runs the command; log lines below the console level go to err as they
// are logged.  Returns the exit status: 0, or 1 after a message on err.
int modhost_main(int argc, char **argv, FILE *out, FILE *err);

#endif
