// Throughput of BSD-Compress against the floor of its own work, on 1500-byte
// packets cut from this machine's documentation and headers, its programs
// and libraries, and random data (at least 16 MB in all):
// - compression against a bare greedy search loop: a (prefix, byte) -> code
//   table carried across packets, no output, no bookkeeping;
// - decompression of text and binaries against zlib's inflate of the same
//   packets deflated at level 1 as PPP Deflate sends them (one raw stream,
//   a sync flush after each packet);
// - bsd_incomp (the packets sent uncompressed, on a receive state) against
//   the bare loop over the same packets at the same point of the link.
// Each side runs in turn, round after round, the order reversed every other
// round.  Time is the thread's CPU time, not wall time, which other jobs
// stretch; and each figure is the side's best round, since a busy machine
// slows even a thread's CPU time (a busy sibling thread of its core, a
// shared cache), by a little in most rounds and by much in a few, but
// never speeds it.  Each ratio is that of the side's and its yardstick's
// best rounds.  Every figure is printed beside its yardstick from the same
// run, the ratio and its target; the exit status is 1 when a target is
// missed, each one named.
//
// The targets guard against regression, not against the yardsticks: the
// bare loop writes no codes, and inflate copies the random packets that a
// BSD-Compress receiver must run through its dictionary.  Each is this
// machine's runs when it was set, less a margin (see targets below) that a
// 25% slower side breaks.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kh_alloc.h"
#include "kh_log.h"
#include "kh_skb.h"
#include "lzwppp.h"
#include "lzwppp_testutil.h"

namespace {

constexpr size_t PACKET = 1500;
constexpr size_t KIND_BYTES = 6u << 20;  // per kind; 18 MB in all
constexpr int ROUNDS = 7;
const int widths[] = {9, 12, 15};

// The thread's CPU time, in seconds.
double cpu_now()
{
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

double since(double start)
{
  return cpu_now() - start;
}

// The regular files under the folders, in an order fixed by their paths
// but spread over all of them.
std::vector<std::string> files_under(const std::vector<std::string> &dirs,
                                     bool (*wanted)(const std::string &))
{
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  for (const std::string &dir : dirs) {
    std::error_code ec;
    fs::recursive_directory_iterator it(
        dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code e2;
      if (it->is_regular_file(e2) && !it->is_symlink(e2) &&
          wanted(it->path().string()))
        found.push_back(it->path().string());
    }
  }
  std::sort(found.begin(), found.end());
  std::shuffle(found.begin(), found.end(), std::mt19937(1977));
  return found;
}

bool ends_with(const std::string &s, const char *tail)
{
  size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool text_name(const std::string &p)
{
  for (const char *packed : {".gz", ".xz", ".bz2", ".zst", ".png", ".jpg",
                             ".gif", ".svgz", ".pdf", ".ico"})
    if (ends_with(p, packed)) return false;
  return true;
}

bool any_name(const std::string &)
{
  return true;
}

bool library_name(const std::string &p)
{
  return p.find(".so") != std::string::npos || ends_with(p, ".a");
}

// Up to `want` bytes from the files, at most `cap` from each; text files
// with a NUL byte in them are skipped.
bytes gather(const std::vector<std::string> &files, size_t want, size_t cap,
             bool text)
{
  bytes all;
  std::vector<char> buf(cap);
  for (const std::string &f : files) {
    if (all.size() >= want) break;
    std::ifstream in(f, std::ios::binary);
    in.read(buf.data(), (std::streamsize)std::min(cap, want - all.size()));
    size_t got = (size_t)in.gcount();
    if (got == 0 || (text && memchr(buf.data(), 0, got) != nullptr)) continue;
    all.insert(all.end(), buf.begin(), buf.begin() + (long)got);
  }
  return all;
}

struct corpus {
  const char *name;
  std::vector<bytes> packets;
  size_t bytes_in() const
  {
    return packets.size() * PACKET;
  }
};

std::vector<bytes> cut(const bytes &all)
{
  std::vector<bytes> p;
  for (size_t at = 0; at + PACKET <= all.size(); at += PACKET)
    p.emplace_back(all.begin() + (long)at, all.begin() + (long)(at + PACKET));
  return p;
}

// Text from documentation and headers, binaries from programs and
// libraries, half of each from each source; random bytes.  The whole
// corpus is the three one after another, as a link carries one transfer
// after another.
std::vector<corpus> build_corpora()
{
  const size_t half = KIND_BYTES / 2;
  bytes text =
      gather(files_under({"/usr/share/doc"}, text_name), half, 64 << 10, true);
  bytes headers =
      gather(files_under({"/usr/include"}, text_name), half, 64 << 10, true);
  text.insert(text.end(), headers.begin(), headers.end());
  bytes binary =
      gather(files_under({"/usr/bin"}, any_name), half, 256 << 10, false);
  bytes libs =
      gather(files_under({"/usr/lib"}, library_name), half, 256 << 10, false);
  binary.insert(binary.end(), libs.begin(), libs.end());
  bytes random(KIND_BYTES);
  std::mt19937 rng(1977);
  for (auto &b : random) b = (unsigned char)rng();

  std::vector<corpus> c = {{"text", cut(text)},
                           {"binary", cut(binary)},
                           {"random", cut(random)},
                           {"all", {}}};
  for (int k = 0; k < 3; k++)
    c[3].packets.insert(c[3].packets.end(), c[k].packets.begin(),
                        c[k].packets.end());
  return c;
}

// The yardstick: the greedy LZW parse and nothing else.  One table of
// 2^(width+1) entries, at most half full: code (bits 0-15), key (16-39),
// the number of the clear it was added after (40-63).  Strings are added
// until the width's last code, and the table is emptied where the module
// cleared its dictionary, so both parse the same strings; no code goes
// out, nothing is counted.
struct bare_loop {
  std::vector<u64> table;
  u32 bits, mask, limit, next = BSD_FIRST;
  u64 stamp = 1ull << 40;
  explicit bare_loop(int width)
      : table(2u << width),
        bits((u32)width + 1),
        mask((2u << width) - 1),
        limit((1u << width) - 1)
  {
  }
  void clear()
  {
    stamp += 1ull << 40;
    next = BSD_FIRST;
  }
  u32 packet(const bytes &p, u32 prefix)
  {
    for (unsigned char c : p) {
      const u32 key = (u32)c << 16 | prefix;
      const u64 want = stamp | (u64)key << 16;
      u32 h = (key * 0x9e3779b1u) >> (32 - bits);
      u64 e;
      while (((e = table[h]) ^ want) >> 16) {
        if ((e ^ want) >> 40) goto absent;
        h = (h + 1) & mask;
      }
      prefix = (u16)e;
      continue;
    absent:
      if (next <= limit) table[h] = want | next++;
      prefix = c;
    }
    return prefix;
  }
};

// zlib as PPP Deflate: one raw deflate stream, a 15-bit window, flushed
// after each packet.
struct deflater {
  z_stream z = {};
  bytes out = bytes(2 * PACKET + 64);
  explicit deflater(int level)
  {
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  }
  ~deflater()
  {
    deflateEnd(&z);
  }
  size_t packet(const bytes &p)
  {
    z.next_in = (Bytef *)p.data();
    z.avail_in = (uInt)p.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_SYNC_FLUSH);
    return out.size() - z.avail_out;
  }
};

// What one set of packets at one width gives, round after round.
struct samples {
  std::vector<double> bsd_tx, bare, zlib1, bsd_rx, inflate, incomp, bare_incomp;
};

// The best round: the highest throughput.
double best(const std::vector<double> &v)
{
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

struct figures {
  double tx, bare, zlib1, rx, inflate, incomp, bare_incomp;  // MB/s, best
  double x_bare, x_inflate, x_incomp;  // ratios of the best rounds
  double ratio;                        // input bytes over bytes sent
  size_t incomp_bytes;                 // of the packets sent uncompressed
};

// The lowest ratio each row may show: compression over the bare loop,
// decompression over inflate, bsd_incomp over the bare loop (0: not
// judged; decompression only for text and binaries, bsd_incomp only where
// at least INCOMP_JUDGED bytes went uncompressed).  Each target is 0.88
// times the median of this machine's runs (3 whole runs at a load of 17 to
// 28 on 15 cores; a row's ratios moved by 4% at most between them), so
// that a 25% slower side misses it: with bsd_compress and bsd_decompress
// made 25% slower, every judged ratio fell to 0.79 to 0.84 times its
// median (the sides also copy the packets, which did not slow down).
struct target {
  const char *set;
  int width;
  double x_bare, x_inflate, x_incomp;
};
const target targets[] = {
    {"text", 9, 0.76, 1.54, 0},    {"binary", 9, 0.75, 2.14, 0},
    {"random", 9, 0.79, 0, 2.10},  {"all", 9, 0.77, 0, 2.05},
    {"text", 12, 0.81, 1.38, 0},   {"binary", 12, 0.84, 1.32, 0},
    {"random", 12, 0.79, 0, 0.81}, {"all", 12, 0.82, 0, 0.84},
    {"text", 15, 0.84, 0.95, 0},   {"binary", 15, 0.83, 0.94, 0},
    {"random", 15, 0.75, 0, 0.53}, {"all", 15, 0.81, 0, 0.53},
};

// The row's targets; all zero (nothing judged) for a width the table has
// not measured.
target target_for(const char *set, int width)
{
  for (const target &t : targets)
    if (t.width == width && strcmp(t.set, set) == 0) return t;
  return {set, width, 0, 0, 0};
}

// Runs one set at one width: first once to learn what the link sends
// (which packets go out compressed, and where the dictionary clears), then
// the rounds.
figures measure(const corpus &c, int width, long *allocs)
{
  const std::vector<bytes> &ps = c.packets;
  struct bsd_state *tx = bsd_ready(width, true);
  struct bsd_state *rx = bsd_ready(width, false);
  struct sk_buff *in = kh_skb_alloc(PACKET);
  struct sk_buff *out = kh_skb_alloc(PACKET);
  struct sk_buff *dec = kh_skb_alloc(PACKET + 2);
  auto load = [&](const bytes &p) {
    kh_skb_reset(in);
    memcpy(skb_put(in, (unsigned)p.size()), p.data(), p.size());
  };

  std::vector<bytes> sent;
  std::vector<char> clears(ps.size());
  size_t sent_bytes = 0, incomp_bytes = 0;
  for (size_t i = 0; i < ps.size(); i++) {
    load(ps[i]);
    kh_skb_reset(out);
    int r = bsd_compress(tx, in, out, 0x21);
    sent.push_back(r > 0 ? bytes(out->data, out->data + r) : bytes());
    sent_bytes += r > 0 ? (size_t)r : PACKET + 1;
    incomp_bytes += r > 0 ? 0 : PACKET;
    clears[i] = tx->max_ent == BSD_FIRST - 1;
  }
  bytes zsent;
  std::vector<size_t> zsizes;
  {
    deflater d(1);
    for (const bytes &p : ps) {
      size_t n = d.packet(p);
      zsent.insert(zsent.end(), d.out.begin(), d.out.begin() + (long)n);
      zsizes.push_back(n);
    }
  }
  z_stream z = {};
  inflateInit2(&z, -15);
  bytes zout(PACKET + 64);

  samples s;
  const double mb = (double)c.bytes_in() / 1e6;
  const double incomp_mb = (double)incomp_bytes / 1e6;
  unsigned sink = 0;
  bool wrong = false;
  // The four sides that the targets judge, each one pass over the packets.
  // The bare loop's time on the packets sent uncompressed is counted apart:
  // it is bsd_incomp's yardstick.
  auto bare_side = [&] {
    bare_loop b(width);
    double incomp_s = 0;
    auto start = cpu_now();
    for (size_t i = 0; i < ps.size(); i++) {
      if (sent[i].empty()) {
        auto t = cpu_now();
        sink += b.packet(ps[i], 0x21);
        incomp_s += since(t);
      } else {
        sink += b.packet(ps[i], 0x21);
      }
      if (clears[i]) b.clear();
    }
    s.bare.push_back(mb / since(start));
    if (incomp_bytes > 0) s.bare_incomp.push_back(incomp_mb / incomp_s);
  };
  auto tx_side = [&] {
    bsd_reset(tx, 0, nullptr, 0, nullptr);
    auto start = cpu_now();
    for (const bytes &p : ps) {
      load(p);
      kh_skb_reset(out);
      sink += (unsigned)bsd_compress(tx, in, out, 0x21);
    }
    s.bsd_tx.push_back(mb / since(start));
  };
  auto rx_side = [&] {
    bsd_reset(rx, 0, nullptr, 0, nullptr);
    double incomp_s = 0;
    auto start = cpu_now();
    for (size_t i = 0; i < ps.size(); i++) {
      if (sent[i].empty()) {
        load(ps[i]);
        auto t = cpu_now();
        bsd_incomp(rx, in, 0x21);
        incomp_s += since(t);
      } else {
        kh_skb_reset(in);
        memcpy(skb_put(in, (unsigned)sent[i].size()), sent[i].data(),
               sent[i].size());
        kh_skb_reset(dec);
        if (bsd_decompress(rx, in, dec, nullptr) != (int)PACKET + 2)
          wrong = true;
      }
    }
    s.bsd_rx.push_back(mb / since(start));
    if (incomp_bytes > 0) s.incomp.push_back(incomp_mb / incomp_s);
  };
  auto inflate_side = [&] {
    inflateReset(&z);
    size_t n = 0, at = 0;
    auto start = cpu_now();
    for (size_t size : zsizes) {
      z.next_in = zsent.data() + at;
      z.avail_in = (uInt)size;
      z.next_out = zout.data();
      z.avail_out = (uInt)zout.size();
      inflate(&z, Z_SYNC_FLUSH);
      n += zout.size() - z.avail_out;
      at += size;
    }
    s.inflate.push_back(mb / since(start));
    if (n != c.bytes_in()) wrong = true;
  };
  for (int round = 0; round < ROUNDS; round++) {
    const long before = kh_alloc_calls();
    if (round % 2 == 0) {
      bare_side(), tx_side(), rx_side(), inflate_side();
    } else {
      inflate_side(), rx_side(), tx_side(), bare_side();
    }
    *allocs += kh_alloc_calls() - before;
    // zlib level 1's compression, for comparison (not a target).
    {
      deflater d(1);
      auto start = cpu_now();
      for (const bytes &p : ps) sink += (unsigned)d.packet(p);
      s.zlib1.push_back(mb / since(start));
    }
  }
  benchmark::DoNotOptimize(sink);
  inflateEnd(&z);
  kh_skb_free(in);
  kh_skb_free(out);
  kh_skb_free(dec);
  bsd_free(tx);
  bsd_free(rx);
  if (wrong) {
    fprintf(stderr, "lzwppp_bench: %s at width %d restored wrong\n", c.name,
            width);
    exit(1);
  }
  auto per = [](double a, double b) { return b > 0 ? a / b : 0; };
  return {best(s.bsd_tx),
          best(s.bare),
          best(s.zlib1),
          best(s.bsd_rx),
          best(s.inflate),
          best(s.incomp),
          best(s.bare_incomp),
          per(best(s.bsd_tx), best(s.bare)),
          per(best(s.bsd_rx), best(s.inflate)),
          per(best(s.incomp), best(s.bare_incomp)),
          (double)c.bytes_in() / (double)sent_bytes,
          incomp_bytes};
}

size_t state_bytes(int width, bool transmit)
{
  const size_t before = kh_alloc_live_bytes();
  struct bsd_state *db = bsd_ready(width, transmit);
  const size_t n = kh_alloc_live_bytes() - before;
  bsd_free(db);
  return n;
}

// Sets of packets sent uncompressed smaller than this are timed too
// coarsely to judge (a few dozen text packets).
constexpr size_t INCOMP_JUDGED = 1u << 20;

// A target as the table prints it: "-" where the row is not judged.
const char *shown(double min)
{
  static char buf[4][16];
  static int next;
  char *b = buf[next++ % 4];
  if (min > 0)
    snprintf(b, sizeof buf[0], "%.2f", min);
  else
    snprintf(b, sizeof buf[0], "-");
  return b;
}

// Adds the side's miss to the list when its ratio is below a target.
void judge(std::vector<std::string> *missed, const char *side, const char *set,
           int width, double ratio, double min, const char *yardstick)
{
  if (min <= 0 || ratio >= min) return;
  char what[160];
  snprintf(what, sizeof what, "%s %s width %d: %.2fx %s, target %.2fx", side,
           set, width, ratio, yardstick, min);
  missed->push_back(what);
}

}  // namespace

// Arguments, all optional: widths and set names to run (by default every
// one of each), e.g. "15 text".
int main(int argc, char **argv)
{
  kh_log_set_record_level(7);  // the per-packet debugging line is not kept
  kh_log_set_capacity(64);
  std::vector<corpus> sets = build_corpora();
  for (const corpus &c : sets) {
    if (c.bytes_in() < KIND_BYTES - PACKET && strcmp(c.name, "all") != 0) {
      fprintf(stderr, "lzwppp_bench: only %zu bytes of %s found\n",
              c.bytes_in(), c.name);
      return 1;
    }
  }
  printf(
      "lzwppp bench: %zu packets of %zu bytes (%.1f MB): text %zu, "
      "binary %zu, random %zu\n",
      sets[3].packets.size(), PACKET, (double)sets[3].bytes_in() / 1e6,
      sets[0].packets.size(), sets[1].packets.size(), sets[2].packets.size());
  printf(
      "judged: MB of input per second of the thread's CPU time, each side's "
      "best of %d rounds; each ratio that of the side's and its "
      "yardstick's best rounds.\n",
      ROUNDS);
  printf(
      "compress: BSD-Compress against the bare greedy loop; zlib -1 for "
      "comparison\n");
  printf("decompress: against inflate of the zlib -1 stream\n");
  printf("incomp: bsd_incomp against the bare loop on the same packets\n");
  printf(
      "min: the lowest ratio the row may show (this machine's runs less a "
      "margin; - not judged)\n\n");
  printf(
      "%-6s %5s %6s | %8s %8s %6s %5s %8s | %8s %8s %6s %5s | %7s %8s %8s "
      "%6s %5s\n",
      "data", "width", "ratio", "compress", "bare", "x bare", "min", "zlib -1",
      "decomp", "inflate", "x infl", "min", "incomp", "bsd", "bare", "x bare",
      "min");
  std::vector<int> run_widths;
  std::vector<std::string> run_sets;
  for (int i = 1; i < argc; i++) {
    if (argv[i][0] >= '0' && argv[i][0] <= '9')
      run_widths.push_back(atoi(argv[i]));
    else
      run_sets.push_back(argv[i]);
  }
  if (run_widths.empty())
    run_widths.assign(std::begin(widths), std::end(widths));
  std::vector<std::string> missed;
  long allocs = 0;
  for (int w : run_widths) {
    if (w < BSD_MIN_BITS || w > BSD_MAX_BITS) {
      fprintf(stderr, "lzwppp_bench: width %d out of range\n", w);
      return 1;
    }
    for (const corpus &c : sets) {
      if (!run_sets.empty() &&
          std::find(run_sets.begin(), run_sets.end(), c.name) == run_sets.end())
        continue;
      figures f = measure(c, w, &allocs);
      target t = target_for(c.name, w);
      if (f.incomp_bytes < INCOMP_JUDGED) t.x_incomp = 0;
      printf(
          "%-6s %5d %6.2f | %8.1f %8.1f %5.2fx %5s %8.1f | %8.1f %8.1f "
          "%5.2fx %5s | %6.1fM",
          c.name, w, f.ratio, f.tx, f.bare, f.x_bare, shown(t.x_bare), f.zlib1,
          f.rx, f.inflate, f.x_inflate, shown(t.x_inflate),
          (double)f.incomp_bytes / 1e6);
      if (f.incomp_bytes > 0)
        printf(" %8.1f %8.1f %5.2fx %5s\n", f.incomp, f.bare_incomp, f.x_incomp,
               shown(t.x_incomp));
      else
        printf(" %8s %8s %6s %5s\n", "-", "-", "-", "-");
      fflush(stdout);
      judge(&missed, "compress", c.name, w, f.x_bare, t.x_bare,
            "the bare loop");
      judge(&missed, "decompress", c.name, w, f.x_inflate, t.x_inflate,
            "inflate");
      judge(&missed, "bsd_incomp", c.name, w, f.x_incomp, t.x_incomp,
            "the bare loop");
    }
  }
  printf("\nincomp is judged where at least %.1f MB went uncompressed\n",
         (double)INCOMP_JUDGED / 1e6);
  printf("memory per state (width 9 / 12 / 15): transmit");
  for (int w : widths) printf(" %zu", state_bytes(w, true));
  printf(", receive");
  for (int w : widths) printf(" %zu", state_bytes(w, false));
  printf(" bytes\n");
  printf("allocations in packet operations: %ld\n", allocs);
  if (allocs != 0) missed.push_back("packet operations allocated memory");
  for (const std::string &m : missed) printf("MISSED: %s\n", m.c_str());
  if (missed.empty()) printf("every target met\n");
  return missed.empty() ? 0 : 1;
}
