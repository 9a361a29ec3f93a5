// rpc.whoserv: the rusers service.  Takes no arguments.
#include "whoserv.h"

int main()
{
  return whoserv_start(&whoserv_system_host);
}
