// mailpingd: new-mail notices on the user's terminals, started by the
// super-server with the notice socket as descriptor 0.
#include "mailpingd.h"

int main(int argc, char **argv)
{
  mailpingd_host host = mailpingd_system_host();
  mailpingd_options(&host, argc, argv);
  return mailpingd_main(&host);
}
