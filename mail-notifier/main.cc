// mailpingd: new-mail notices on the user's terminals, started by the
// super-server with the notice socket as descriptor 0.
#include "mailpingd.h"

int main()
{
  mailpingd_host host = mailpingd_system_host();
  return mailpingd_main(&host);
}
