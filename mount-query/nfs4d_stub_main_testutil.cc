// nfs4d_stub SCRIPT: the scripted NFSv4 server on port 2049 of 127.0.0.1
// and ::1, in a network namespace of the test's own.  Says "ready" on
// standard output once it listens; each COMPOUND's operations follow, one
// line each.  Test code only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "nfs4_xdr.h"
#include "nfs4d_stub_testutil.h"

namespace {

int listener(bool inet6)
{
  int fd = socket(inet6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a4 = {};
  struct sockaddr_in6 a6 = {};
  a4.sin_family = AF_INET;
  a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a4.sin_port = htons(NFS4_PORT);
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_loopback;
  a6.sin6_port = htons(NFS4_PORT);
  if (inet6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  int r = inet6 ? bind(fd, reinterpret_cast<sockaddr *>(&a6), sizeof a6)
                : bind(fd, reinterpret_cast<sockaddr *>(&a4), sizeof a4);
  if (fd < 0 || r != 0 || listen(fd, 8) != 0) {
    perror("nfs4d_stub: listen");
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: nfs4d_stub SCRIPT\n");
    return 2;
  }
  FILE *f = fopen(argv[1], "r");
  if (f == nullptr) {
    perror(argv[1]);
    return 2;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  nfs4_stub_script s;
  std::string error;
  if (nfs4_stub_parse(text, &s, &error) != 0) {
    fprintf(stderr, "nfs4d_stub: %s\n", error.c_str());
    return 2;
  }
  int fds[2] = {listener(false), listener(true)};
  if (fds[0] < 0 || fds[1] < 0) return 1;
  if (write(1, "ready\n", 6) != 6) return 1;
  nfs4_stub_serve(&s, fds, 2, 1);
  return 0;
}
