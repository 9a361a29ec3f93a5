#include <stdio.h>

#include "modhost.h"

int main(int argc, char **argv)
{
  return modhost_main(argc, argv, stdout, stderr);
}
