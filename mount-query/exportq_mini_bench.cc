// The yardstick of exportq's benchmark: the least client that prints the
// same report of a mount list.  One call, large reads, a flat decoding into
// an arena as the reply streams in, repeats dropped with a hash set, and
// then a sort of the distinct lines only.  Usage: exportq_mini hosts|-a|-d
// ADDRESS (IPv4, MOUNT over TCP, no headers).  Benchmark code only.
#include <arpa/inet.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Asks the portmapper for the MOUNT port, sends one call and turns the reply into sorted, distinct
// lines. main pulls the reply through need and u32, which refill buf from fd, so fd must be
// connected before the first of them runs. Each entry goes to add, which looks it up in slots and
// has keep copy a new text into the arena; lines holds the same pointers for the final sort. A
// failure on the way ends the process through die with status 1.
int fd = -1;
std::vector<char> buf(1 << 20);  // what has come in, record marks removed
size_t at = 0, len = 0;
size_t frag_left = 0;
bool last_frag = false;
std::vector<char> raw(1 << 20);

[[noreturn]] void die(const char *what)
{
  fprintf(stderr, "exportq_mini: %s\n", what);
  exit(1);
}

// At least n bytes in buf[at..len), or an end.
void need(size_t n)
{
  // Refilling moves the unread bytes to the front of buf, so a pointer into buf from before this
  // call is stale; callers compute buf.data() + at afterwards. A request larger than buf ends in
  // die, as read is then asked for 0 bytes.
  if (len - at >= n) return;
  memmove(buf.data(), buf.data() + at, len - at);
  len -= at;
  at = 0;
  while (len < n) {
    if (frag_left == 0) {
      if (last_frag) die("reply cut short");
      unsigned char m[4];
      size_t got = 0;
      while (got < 4) {
        ssize_t r = read(fd, m + got, 4 - got);
        if (r <= 0) die("read");
        got += static_cast<size_t>(r);
      }
      uint32_t v = uint32_t{m[0]} << 24 | uint32_t{m[1]} << 16 |
                   uint32_t{m[2]} << 8 | m[3];
      // The top bit marks the record's last fragment and the low 31 bits give its length:
      // 0x80000028 is a last fragment of 40 bytes. An empty fragment that is not the last just
      // leads to the next mark.
      last_frag = v & 0x80000000u;
      frag_left = v & 0x7fffffffu;
      continue;
    }
    // Stopping at the fragment's end keeps the next record mark out of buf.
    size_t room = std::min(buf.size() - len, frag_left);
    ssize_t r = read(fd, buf.data() + len, room);
    if (r <= 0) die("read");
    len += static_cast<size_t>(r);
    frag_left -= static_cast<size_t>(r);
  }
}

uint32_t u32()
{
  need(4);
  const auto *b = reinterpret_cast<const unsigned char *>(buf.data() + at);
  at += 4;
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 |
         b[3];
}

// An arena of texts: large blocks, never freed.
struct arena {
  char *p = nullptr;
  size_t left = 0;
};
arena texts;

char *keep(const char *a, size_t al, const char *b, size_t bl)
{
  // Room for both parts, the colon and the terminator: "h" and "/d" take 1 + 1 + 2 + 1 = 5 bytes.
  // Blocks never move, so returned pointers stay valid.
  size_t n = al + (b ? 1 + bl : 0) + 1;
  if (n > texts.left) {
    size_t block = std::max(n, size_t{1} << 20);
    texts.p = static_cast<char *>(malloc(block));
    if (texts.p == nullptr) die("out of memory");
    texts.left = block;
  }
  char *s = texts.p;
  memcpy(s, a, al);
  if (b != nullptr) {
    s[al] = ':';
    memcpy(s + al + 1, b, bl);
  }
  s[n - 1] = '\0';
  texts.p += n;
  texts.left -= n;
  return s;
}

// Open addressing with null as the empty slot; the size must stay a power of two, because indexes
// are masked.
std::vector<char *> slots(1 << 16);
std::vector<char *> lines;

uint64_t hash(const char *s, size_t n)
{
  uint64_t h = 0xcbf29ce484222325u;
  for (size_t i = 0; i < n; i++)
    h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001b3u;
  // Folds high bits into the low ones, which pick the slot.
  return h ^ (h >> 29);
}

void add(const char *key, size_t n, const char *a, size_t al, const char *b,
         size_t bl)
{
  // At most half the slots are used, so a probe always meets an empty one. With 65536 slots, the
  // 32769th line doubles the table. Rehashing needs no comparison, since lines are already
  // distinct.
  if (2 * (lines.size() + 1) > slots.size()) {
    std::vector<char *> bigger(2 * slots.size());
    for (char *s : lines) {
      size_t i = hash(s, strlen(s)) & (bigger.size() - 1);
      while (bigger[i] != nullptr) i = (i + 1) & (bigger.size() - 1);
      bigger[i] = s;
    }
    slots.swap(bigger);
  }
  size_t mask = slots.size() - 1;
  for (size_t i = hash(key, n) & mask;; i = (i + 1) & mask) {
    if (slots[i] == nullptr) {
      slots[i] = keep(a, al, b, bl);
      lines.push_back(slots[i]);
      return;
    }
    // The terminator check tells a key from a longer text that starts with it: "ab" matches two
    // bytes of "abc", but 'c' follows.
    if (strncmp(slots[i], key, n) == 0 && slots[i][n] == '\0') return;
  }
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 3) die("usage: exportq_mini hosts|-a|-d ADDRESS");
  const std::string mode = argv[1];
  struct sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  if (inet_pton(AF_INET, argv[2], &sin.sin_addr) != 1) die("address");
  u_short port = pmap_getport(&sin, 100005, 1, IPPROTO_TCP);
  if (port == 0) die("no MOUNT service");
  sin.sin_port = htons(port);
  fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin))
    die("connect");
  // The record mark announces 40 bytes, the ten words after it: xid 7, a call, RPC version 2, then
  // program, version and procedure 2 (the mount list), and two empty authenticators.
  const uint32_t call[] = {0x80000000u | 40, 7, 0, 2, 100005, 1, 2, 0, 0, 0, 0};
  uint32_t wire[11];
  for (int i = 0; i < 11; i++) wire[i] = htonl(call[i]);
  if (write(fd, wire, sizeof wire) != sizeof wire) die("write");
  u32();  // xid
  if (u32() != 1 || u32() != 0) die("no accepted reply");
  u32();
  uint32_t vl = u32();
  need((vl + 3) & ~3u);
  // XDR pads opaque data to four bytes, so a length of 5 takes up 8.
  at += (vl + 3) & ~3u;
  if (u32() != 0) die("call failed");
  // The longest pair is 255 + 1 + 1024 = 1280 bytes; the length checks below must come before the
  // copies.
  char host[256], dir[1025], pair[1281];
  // A nonzero word precedes each entry, and zero ends the list.
  while (u32() != 0) {
    uint32_t hl = u32();
    if (hl > 255) die("host too long");
    need((hl + 3) & ~3u);
    memcpy(host, buf.data() + at, hl);
    at += (hl + 3) & ~3u;
    uint32_t dl = u32();
    if (dl > 1024) die("directory too long");
    need((dl + 3) & ~3u);
    memcpy(dir, buf.data() + at, dl);
    at += (dl + 3) & ~3u;
    if (mode == "-a") {
      memcpy(pair, host, hl);
      pair[hl] = ':';
      memcpy(pair + hl + 1, dir, dl);
      add(pair, hl + 1 + dl, host, hl, dir, dl);
    } else if (mode == "-d") {
      add(dir, dl, dir, dl, nullptr, 0);
    } else {
      add(host, hl, host, hl, nullptr, 0);
    }
  }
  std::sort(lines.begin(), lines.end(),
            [](const char *a, const char *b) { return strcmp(a, b) < 0; });
  // Static because stdout still refers to it when exit closes the streams after main returns.
  static char out[1 << 16];
  setvbuf(stdout, out, _IOFBF, sizeof out);
  for (const char *l : lines) {
    fputs(l, stdout);
    putc('\n', stdout);
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
