// mountd_stub SCRIPT: a MOUNT server (program 100005, version 1) for tests,
// on loopback only, registered with the local portmapper over the
// transports the script names, answering procedures 2 and 5 with the
// script's bytes.  It prints "ready" once registered and "call PROTO PROC
// CREDENTIAL" for every call, and ends on SIGTERM or SIGINT or when its
// lifetime is over, removing its registration.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mount_proto.h"
#include "stub_script_testutil.h"

namespace {

stub_script script;
volatile sig_atomic_t stop = 0;

void on_signal(int)
{
  stop = 1;
}

bool_t put_raw(XDR *xdrs, std::string *bytes)
{
  return XDR_PUTBYTES(xdrs, bytes->data(), bytes->size());
}

const char *proto_of(SVCXPRT *xprt)
{
  int type = 0;
  socklen_t len = sizeof type;
  getsockopt(xprt->xp_fd, SOL_SOCKET, SO_TYPE, &type, &len);
  return type == SOCK_DGRAM ? "udp" : "tcp";
}

void dispatch(struct svc_req *req, SVCXPRT *xprt)
{
  // Who the caller says it is: "unix:UID" for AUTH_UNIX.
  std::string who = "none";
  if (req->rq_cred.oa_flavor == AUTH_UNIX && req->rq_clntcred != nullptr)
    who =
        "unix:" + std::to_string(
                      static_cast<authunix_parms *>(req->rq_clntcred)->aup_uid);
  printf("call %s %lu %s\n", proto_of(xprt),
         static_cast<unsigned long>(req->rq_proc), who.c_str());
  fflush(stdout);
  std::string *reply;
  switch (req->rq_proc) {
    case 0:
      svc_sendreply(
          xprt,
          reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)),
          nullptr);
      return;
    case MOUNTPROC_DUMP:
      reply = &script.dump;
      break;
    case MOUNTPROC_EXPORT:
      reply = &script.exports;
      break;
    default:
      svcerr_noproc(xprt);
      return;
  }
  if (script.silent) return;
  if (!svc_sendreply(
          xprt,
          reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(put_raw)),
          reinterpret_cast<char *>(reply)))
    fprintf(stderr, "mountd_stub: reply of %zu bytes not sent\n",
            reply->size());
}

int loopback_socket(int type)
{
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0 ||
      (type == SOCK_STREAM && listen(fd, 64) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

[[noreturn]] void die(const char *what)
{
  fprintf(stderr, "mountd_stub: %s: %s\n", what, strerror(errno));
  pmap_unset(MOUNTPROG, MOUNTVERS);
  _exit(1);
}

// Serves MOUNT on a new loopback socket of this type and registers it.
void offer(int type)
{
  bool tcp = type == SOCK_STREAM;
  int fd = loopback_socket(type);
  if (fd < 0) die(tcp ? "tcp socket" : "udp socket");
  // UDP replies of up to 65000 bytes; the long lists are for TCP.
  SVCXPRT *x =
      tcp ? svctcp_create(fd, 0, 0) : svcudp_bufcreate(fd, 65000, 9000);
  if (x == nullptr) die(tcp ? "svctcp_create" : "svcudp_create");
  if (!svc_register(x, MOUNTPROG, MOUNTVERS, dispatch,
                    tcp ? IPPROTO_TCP : IPPROTO_UDP))
    die(tcp ? "register tcp" : "register udp");
}

}  // namespace

// Registering leaks a few bytes inside the RPC library, not here; the leak
// checker of sanitizer builds is told so.
extern "C" const char *__lsan_default_suppressions()
{
  return "leak:__rpc_uaddr2taddr_af\n";
}

extern "C" const char *__lsan_default_options()
{
  return "print_suppressions=0";
}

int main(int argc, char **argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: mountd_stub SCRIPT\n");
    return 1;
  }
  std::ifstream f(argv[1]);
  std::stringstream text;
  text << f.rdbuf();
  std::string error;
  if (!f || stub_parse(text.str(), &script, &error) != 0) {
    fprintf(stderr, "mountd_stub: %s: %s\n", argv[1],
            error.empty() ? "cannot read" : error.c_str());
    return 1;
  }

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;  // no SA_RESTART: the poll below must wake
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // A stub that died without cleaning up must not leave us its port.
  pmap_unset(MOUNTPROG, MOUNTVERS);
  if (script.tcp) offer(SOCK_STREAM);
  if (script.udp) offer(SOCK_DGRAM);
  printf("ready\n");
  fflush(stdout);

  time_t end = time(nullptr) + script.lifetime;
  std::vector<struct pollfd> fds;
  while (!stop && time(nullptr) < end) {
    // A copy: taking a new connection grows (moves) svc_pollfd while
    // svc_getreq_poll still walks the array it was given.
    fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd);
    int n = poll(fds.data(), fds.size(), 200);
    if (n > 0) svc_getreq_poll(fds.data(), n);
  }
  pmap_unset(MOUNTPROG, MOUNTVERS);
  return 0;
}
