// mountd_stub SCRIPT: a MOUNT server (program 100005, versions 1 and/or 3)
// for tests, on loopback only (127.0.0.1 and/or ::1), registered with the
// local portmapper over the transports the script names, answering
// procedures 2 and 5 with the script's bytes.  It prints "ready" once
// registered and "call PROTO VERSION PROC CREDENTIAL" for every call (PROTO
// udp, tcp, udp6 or tcp6), and ends on SIGTERM or SIGINT or when its
// lifetime is over, removing its registrations.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <rpc/rpcb_clnt.h>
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

std::string proto_of(SVCXPRT *xprt)
{
  int type = 0;
  socklen_t len = sizeof type;
  getsockopt(xprt->xp_fd, SOL_SOCKET, SO_TYPE, &type, &len);
  struct sockaddr_storage ss;
  socklen_t sl = sizeof ss;
  getsockname(xprt->xp_fd, reinterpret_cast<sockaddr *>(&ss), &sl);
  return std::string(type == SOCK_DGRAM ? "udp" : "tcp") +
         (ss.ss_family == AF_INET6 ? "6" : "");
}

void dispatch(struct svc_req *req, SVCXPRT *xprt)
{
  // Who the caller says it is: "unix:UID" for AUTH_UNIX.
  std::string who = "none";
  if (req->rq_cred.oa_flavor == AUTH_UNIX && req->rq_clntcred != nullptr)
    who =
        "unix:" + std::to_string(
                      static_cast<authunix_parms *>(req->rq_clntcred)->aup_uid);
  printf("call %s %lu %lu %s\n", proto_of(xprt).c_str(),
         static_cast<unsigned long>(req->rq_vers),
         static_cast<unsigned long>(req->rq_proc), who.c_str());
  fflush(stdout);
  std::string *reply;
  switch (req->rq_proc) {
    case 0:
      svc_sendreply(xprt, mount_xdrproc(xdr_void), nullptr);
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
  if (!svc_sendreply(xprt, mount_xdrproc(put_raw),
                     reinterpret_cast<char *>(reply)))
    fprintf(stderr, "mountd_stub: reply of %zu bytes not sent\n",
            reply->size());
}

int loopback_socket(int family, int type)
{
  int fd = socket(family, type, 0);
  if (fd < 0) return -1;
  struct sockaddr_storage ss;
  memset(&ss, 0, sizeof ss);
  socklen_t len;
  if (family == AF_INET6) {
    auto *sin6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_addr = in6addr_loopback;
    len = sizeof *sin6;
    int one = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  } else {
    auto *sin = reinterpret_cast<sockaddr_in *>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *sin;
  }
  if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0 ||
      (type == SOCK_STREAM && listen(fd, 64) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

void unregister()
{
  for (u_long vers : {u_long{MOUNTVERS}, u_long{MOUNTVERS3}}) {
    pmap_unset(MOUNTPROG, vers);
    rpcb_unset(MOUNTPROG, vers, nullptr);  // the IPv6 netids too
  }
}

[[noreturn]] void die(const std::string &what)
{
  fprintf(stderr, "mountd_stub: %s: %s\n", what.c_str(), strerror(errno));
  unregister();
  _exit(1);
}

// Serves MOUNT on a new loopback socket of this family and type and
// registers the script's versions for it.
void offer(int family, int type)
{
  bool tcp = type == SOCK_STREAM;
  bool v6 = family == AF_INET6;
  std::string netid = std::string(tcp ? "tcp" : "udp") + (v6 ? "6" : "");
  int fd = loopback_socket(family, type);
  if (fd < 0) die(netid + " socket");
  SVCXPRT *x;
  struct netconfig *nconf = nullptr;
  if (v6) {
    nconf = getnetconfigent(netid.c_str());
    if (nconf == nullptr) die("no netconfig for " + netid);
    // UDP replies of up to 65000 bytes; the long lists are for TCP.
    x = svc_tli_create(fd, nconf, nullptr, tcp ? 0 : 65000, tcp ? 0 : 9000);
  } else {
    x = tcp ? svctcp_create(fd, 0, 0) : svcudp_bufcreate(fd, 65000, 9000);
  }
  if (x == nullptr) die("transport for " + netid);
  for (u_long vers : {u_long{MOUNTVERS}, u_long{MOUNTVERS3}}) {
    if (vers == MOUNTVERS ? !script.v1 : !script.v3) continue;
    bool ok = v6 ? svc_reg(x, MOUNTPROG, vers, dispatch, nconf)
                 : svc_register(x, MOUNTPROG, vers, dispatch,
                                tcp ? IPPROTO_TCP : IPPROTO_UDP);
    if (!ok) die("register " + netid + " version " + std::to_string(vers));
  }
  if (nconf != nullptr) freenetconfigent(nconf);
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
  unregister();
  for (int family : {AF_INET, AF_INET6}) {
    if (family == AF_INET ? !script.inet : !script.inet6) continue;
    if (script.tcp) offer(family, SOCK_STREAM);
    if (script.udp) offer(family, SOCK_DGRAM);
  }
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
  unregister();
  return 0;
}
