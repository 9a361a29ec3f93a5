// lzwpkt: runs a file of packets, or a packet capture, through a
// transmit/receive pair of the loaded BSD-Compress module and reports
// both states' statistics, the compression ratio and the share of
// packets sent uncompressed, as text or (--json) as one JSON object.
//   lzwpkt [-w WIDTH] [-m MODULE] [-s SIZE] [-p PROTO] [-o FILE]
//          [-c LEVEL] [--json] FILE|-
#ifndef LZWPKT_H
#define LZWPKT_H

#include <stdio.h>

// Exit status: 0, or 1 after a message on err (a report that cannot be
// written included).  default_module is the module object loaded without
// -m; in is read for the FILE operand "-".
int lzwpkt_main(int argc, char **argv, FILE *in, FILE *out, FILE *err,
                const char *default_module);

#endif
