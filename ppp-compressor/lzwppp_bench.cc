// Throughput of BSD-Compress against zlib as PPP Deflate uses it (one
// persistent raw deflate stream per direction, Z_SYNC_FLUSH after each
// packet), on the same 1500-byte packets cut from text, binaries and
// random data.  Both sides run over the whole packet sequence, so the
// dictionary fills, clears and widens as it does on a link.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kh_alloc.h"
#include "kh_log.h"
#include "kh_skb.h"
#include "lzwppp.h"
#include "lzwppp_testlib.h"

namespace {

constexpr size_t PACKET = 1500;
constexpr size_t CORPUS = 256 * PACKET;

std::string read_file(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Text: the licence texts every Debian system carries, then our own
// sources; binaries: this program's own code.
bytes corpus_of(const std::string &kind)
{
  bytes all;
  if (kind == "text") {
    std::vector<std::string> files;
    for (const char *dir : {"/usr/share/common-licenses", LZWPPP_SOURCE_DIR}) {
      if (DIR *d = opendir(dir)) {
        while (struct dirent *e = readdir(d)) {
          std::string name = e->d_name;
          if (name[0] != '.' && name.find("corpus") == std::string::npos)
            files.push_back(std::string(dir) + "/" + name);
        }
        closedir(d);
      }
    }
    std::sort(files.begin(), files.end());
    for (const std::string &f : files) {
      std::string t = read_file(f);
      all.insert(all.end(), t.begin(), t.end());
    }
  } else if (kind == "binary") {
    std::string exe = read_file("/proc/self/exe");
    size_t from = exe.size() > 2 * CORPUS ? exe.size() / 4 : 0;
    all.assign(exe.begin() + (long)from, exe.end());
  } else {
    std::mt19937 rng(1977);
    all.resize(CORPUS);
    for (auto &b : all)
      b = (unsigned char)rng();
  }
  if (all.size() > CORPUS)
    all.resize(CORPUS);
  return all;
}

std::vector<bytes> &packets(const std::string &kind)
{
  static std::map<std::string, std::vector<bytes>> cut;
  auto &p = cut[kind];
  if (p.empty() && kind == "all") {
    // The whole corpus: each kind's packets in turn, as a link carries
    // one transfer after another.
    for (const char *k : {"text", "binary", "random"}) {
      const std::vector<bytes> &some = packets(k);
      p.insert(p.end(), some.begin(), some.end());
    }
  } else if (p.empty()) {
    bytes all = corpus_of(kind);
    for (size_t at = 0; at + PACKET <= all.size(); at += PACKET)
      p.emplace_back(all.begin() + (long)at, all.begin() + (long)(at + PACKET));
  }
  return p;
}

const char *const kinds[] = {"text", "binary", "random", "all"};

// Reusable buffers, so that the loop itself allocates nothing.
struct buffers {
  struct sk_buff *in = kh_skb_alloc(PACKET);
  struct sk_buff *out = kh_skb_alloc(PACKET);
  struct sk_buff *dec = kh_skb_alloc(PACKET + 2);
  ~buffers()
  {
    kh_skb_free(in);
    kh_skb_free(out);
    kh_skb_free(dec);
  }
  void load(const bytes &p)
  {
    kh_skb_reset(in);
    memcpy(skb_put(in, (unsigned)p.size()), p.data(), p.size());
  }
};

// The time f takes, kept in *best when it is the fastest so far.
template <class F>
void time_pass(double *best, F f)
{
  auto start = std::chrono::steady_clock::now();
  f();
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                           start)
                 .count();
  if (*best == 0 || t < *best)
    *best = t;
}

// zlib as PPP Deflate: one raw deflate stream, a 15-bit window, flushed
// after each packet; a packet it cannot shrink goes out as it is.
struct deflater {
  z_stream z = {};
  bytes out = bytes(PACKET + 64);
  explicit deflater(int level)
  {
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  }
  ~deflater() { deflateEnd(&z); }
  size_t packet(const bytes &p)
  {
    z.next_in = (Bytef *)p.data();
    z.avail_in = (uInt)p.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_SYNC_FLUSH);
    size_t n = out.size() - z.avail_out;
    return n < p.size() ? n : p.size() + 1;
  }
};

// The packets deflated in one long stream, as a peer would send them.
std::vector<bytes> deflated(const std::vector<bytes> &ps, int level)
{
  deflater d(level);
  d.out.resize(PACKET * 2);
  std::vector<bytes> sent;
  for (const bytes &p : ps) {
    d.z.next_in = (Bytef *)p.data();
    d.z.avail_in = (uInt)p.size();
    d.z.next_out = d.out.data();
    d.z.avail_out = (uInt)d.out.size();
    deflate(&d.z, Z_SYNC_FLUSH);
    sent.emplace_back(d.out.begin(), d.out.end() - d.z.avail_out);
  }
  return sent;
}

// Inflates the stream from its start.
size_t inflate_all(z_stream *z, const std::vector<bytes> &sent, bytes &out)
{
  size_t n = 0;
  inflateReset(z);
  for (const bytes &s : sent) {
    z->next_in = (Bytef *)s.data();
    z->avail_in = (uInt)s.size();
    z->next_out = out.data();
    z->avail_out = (uInt)out.size();
    inflate(z, Z_SYNC_FLUSH);
    n += out.size() - z->avail_out;
  }
  return n;
}

// Each pass runs BSD-Compress over the packets and then zlib level 1 over
// the same packets, timed apart, and each side's figure is its fastest
// pass: on a shared machine the others only ever add time, and both sides
// meet the same machine.
void BM_compress(benchmark::State &st, const char *kind, int width)
{
  auto &ps = packets(kind);
  struct bsd_state *tx = bsd_ready(width, true);
  buffers b;
  deflater z(1);
  double bsd_s = 0, zlib_s = 0;
  size_t in = 0, out = 0;
  long allocs = kh_alloc_calls();
  for (auto _ : st) {
    time_pass(&bsd_s, [&] {
      for (const bytes &p : ps) {
        b.load(p);
        kh_skb_reset(b.out);
        int r = bsd_compress(tx, b.in, b.out, 0x21);
        out += r > 0 ? (size_t)r : p.size() + 1;
      }
    });
    time_pass(&zlib_s, [&] {
      for (const bytes &p : ps)
        benchmark::DoNotOptimize(z.packet(p));
    });
    in += ps.size() * PACKET;
  }
  st.counters["allocs"] = (double)(kh_alloc_calls() - allocs);
  const double pass = (double)(ps.size() * PACKET);
  st.counters["bsd_MBps"] = pass / bsd_s / 1e6;
  st.counters["zlib1_MBps"] = pass / zlib_s / 1e6;
  st.counters["x_zlib1"] = zlib_s / bsd_s;
  st.counters["ratio"] = (double)in / (double)out;
  bsd_free(tx);
}

// The same for the receiving side: the packets as the sender sent them,
// from a fresh dictionary (those it sent uncompressed go to bsd_incomp,
// as the link would pass them), against inflating the zlib level 1 stream
// of the same packets.
void BM_decompress(benchmark::State &st, const char *kind, int width)
{
  auto &ps = packets(kind);
  struct bsd_state *tx = bsd_ready(width, true);
  buffers b;
  std::vector<bytes> sent;
  for (const bytes &p : ps) {
    b.load(p);
    kh_skb_reset(b.out);
    int r = bsd_compress(tx, b.in, b.out, 0x21);
    sent.push_back(r > 0 ? bytes(b.out->data, b.out->data + r) : bytes());
  }
  bsd_free(tx);
  std::vector<bytes> zsent = deflated(ps, 1);
  z_stream z = {};
  inflateInit2(&z, -15);
  bytes zout(PACKET + 64);
  struct bsd_state *rx = bsd_ready(width, false);
  double bsd_s = 0, zlib_s = 0;
  long allocs = kh_alloc_calls();
  for (auto _ : st) {
    bool wrong = false;
    time_pass(&bsd_s, [&] {
      bsd_reset(rx, 0, nullptr, 0, nullptr);
      for (size_t i = 0; i < ps.size(); i++) {
        kh_skb_reset(b.dec);
        if (sent[i].empty()) {
          b.load(ps[i]);
          bsd_incomp(rx, b.in, 0x21);
        } else {
          b.load(sent[i]);
          if (bsd_decompress(rx, b.in, b.dec, nullptr) != (int)PACKET + 2)
            wrong = true;
        }
      }
    });
    time_pass(&zlib_s, [&] {
      if (inflate_all(&z, zsent, zout) != ps.size() * PACKET)
        wrong = true;
    });
    if (wrong) {
      st.SkipWithError("restored wrong");
      break;
    }
  }
  inflateEnd(&z);
  st.counters["allocs"] = (double)(kh_alloc_calls() - allocs);
  const double pass = (double)(ps.size() * PACKET);
  st.counters["bsd_MBps"] = pass / bsd_s / 1e6;
  st.counters["inflate_MBps"] = pass / zlib_s / 1e6;
  st.counters["x_inflate"] = zlib_s / bsd_s;
  bsd_free(rx);
}

// zlib level 6, for comparison.
void BM_zlib6(benchmark::State &st, const char *kind)
{
  auto &ps = packets(kind);
  deflater d(6);
  std::vector<bytes> zsent = deflated(ps, 6);
  z_stream z = {};
  inflateInit2(&z, -15);
  bytes zout(PACKET + 64);
  double deflate_s = 0, inflate_s = 0;
  for (auto _ : st) {
    time_pass(&deflate_s, [&] {
      for (const bytes &p : ps)
        benchmark::DoNotOptimize(d.packet(p));
    });
    time_pass(&inflate_s, [&] { inflate_all(&z, zsent, zout); });
  }
  inflateEnd(&z);
  const double pass = (double)(ps.size() * PACKET);
  st.counters["deflate_MBps"] = pass / deflate_s / 1e6;
  st.counters["inflate_MBps"] = pass / inflate_s / 1e6;
}

// Keeps each benchmark's median counters, for the summary.
struct keeping_reporter : benchmark::ConsoleReporter {
  std::map<std::string, benchmark::UserCounters> counters;
  void ReportRuns(const std::vector<Run> &runs) override
  {
    for (const Run &r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        counters[r.run_name.function_name] = r.counters;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double get(const std::string &name, const char *counter)
  {
    auto it = counters.find(name);
    if (it == counters.end() || it->second.count(counter) == 0)
      return 0;
    return it->second[counter];
  }
};

}  // namespace

int main(int argc, char **argv)
{
  kh_log_set_record_level(7);  // the per-packet debugging line is not kept
  kh_log_set_capacity(64);
  static const int widths[] = {9, 12, 15};
  auto repeated = [](benchmark::internal::Benchmark *b) {
    b->MinTime(0.2)->Repetitions(3)->DisplayAggregatesOnly(true);
  };
  for (const char *kind : kinds) {
    std::string k = kind;
    for (int w : widths) {
      std::string at = "/" + k + "/" + std::to_string(w);
      repeated(benchmark::RegisterBenchmark(("compress" + at).c_str(),
                                            BM_compress, kind, w));
      repeated(benchmark::RegisterBenchmark(("decompress" + at).c_str(),
                                            BM_decompress, kind, w));
    }
    repeated(
        benchmark::RegisterBenchmark(("zlib6/" + k).c_str(), BM_zlib6, kind));
  }
  benchmark::Initialize(&argc, argv);
  keeping_reporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);

  printf("\nMB/s of input: the fastest pass, median of three runs; each "
         "BSD-Compress\nfigure beside zlib's in the same passes.  Targets, "
         "on the whole corpus (all):\ncompress >= 2x zlib level 1, "
         "decompress >= 0.8x inflate (of the level 1 stream)\n");
  printf("%-7s %5s %10s %10s %10s %10s %9s %9s\n", "data", "width",
         "compress", "zlib -1", "x zlib-1", "decomp", "inflate", "x inflate");
  for (const char *kind : kinds) {
    std::string k = kind;
    for (int w : widths) {
      std::string at = "/" + k + "/" + std::to_string(w);
      printf("%-7s %5d %10.1f %10.1f %9.2fx %10.1f %9.1f %8.2fx\n", kind, w,
             rep.get("compress" + at, "bsd_MBps"),
             rep.get("compress" + at, "zlib1_MBps"),
             rep.get("compress" + at, "x_zlib1"),
             rep.get("decompress" + at, "bsd_MBps"),
             rep.get("decompress" + at, "inflate_MBps"),
             rep.get("decompress" + at, "x_inflate"));
    }
    printf("%-7s %5s zlib -6 deflate %.1f MB/s, inflate %.1f MB/s\n", kind,
           "", rep.get("zlib6/" + k, "deflate_MBps"),
           rep.get("zlib6/" + k, "inflate_MBps"));
  }
  printf("(random: zlib sends stored blocks, which inflate copies; a "
         "BSD-Compress link\n sends those packets uncompressed, and the "
         "receiver still runs each through\n its dictionary with "
         "bsd_incomp)\n");
  benchmark::Shutdown();
  return 0;
}
