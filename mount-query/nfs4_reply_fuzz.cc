// The NFSv4 reply decoder, and the walk on replies of any bytes: the input
// is a run of replies, each a 2-byte length and its bytes, handed out one
// a COMPOUND; the first byte before them is the entry bound of the direct
// decoding.  The decoder must keep within its bound; the walk, with small
// limits, must end, and every export it lists must be a clean path.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "nfs4_walk.h"
#include "nfs4_xdr.h"

namespace {

struct replies {
  const uint8_t *p;
  size_t n, at;
  int calls;
};

nfs4_rpc_status next(void *ctx, const std::string &, std::string *body,
                     std::string *why)
{
  auto *r = static_cast<replies *>(ctx);
  if (++r->calls > 200) abort();  // the walk's bounds must stop it first
  if (r->n - r->at < 2) {
    *why = "no more replies";
    return NFS4_RPC_FAILED;
  }
  size_t len = size_t{r->p[r->at]} << 8 | r->p[r->at + 1];
  r->at += 2;
  if (len > r->n - r->at) len = r->n - r->at;
  body->assign(reinterpret_cast<const char *>(r->p + r->at), len);
  r->at += len;
  return NFS4_RPC_OK;
}

bool clean_path(const std::string &p)
{
  if (p.empty() || p[0] != '/') return false;
  if (p == "/") return true;
  if (p.back() == '/' || p.find("//") != std::string::npos) return false;
  return p.find('\0') == std::string::npos &&
         p.find("/../") == std::string::npos &&
         p.find("/./") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1 || size > 65536) return 0;
  size_t max_entries = data[0];
  nfs4_reply r;
  const char *why = nullptr;
  int d = nfs4_decode_reply(data + 1, size - 1, max_entries, &r, &why);
  if (d == 0 && r.entries.size() > max_entries) abort();
  if (d == -1 && why == nullptr) abort();

  replies rs = {data + 1, size - 1, 0, 0};
  nfs4_transport t = {&rs, next};
  nfs4_limits lim;
  lim.depth = 4;
  lim.entries = 64;
  FILE *err = fopen("/dev/null", "w");
  if (err == nullptr) abort();
  nfs4_voice v = {err, "exportq", "srv", true};
  std::vector<std::string> exports;
  if (nfs4_walk(&t, &lim, &v, &exports) == NFS4_WALKED)
    for (const std::string &e : exports)
      if (!clean_path(e)) abort();
  fclose(err);
  return 0;
}
