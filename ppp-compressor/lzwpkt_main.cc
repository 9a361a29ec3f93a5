#include <stdio.h>

#include "lzwpkt.h"

int main(int argc, char **argv)
{
  return lzwpkt_main(argc, argv, stdin, stdout, stderr, LZWPKT_MODULE);
}
