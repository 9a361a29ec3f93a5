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
  if (p.empty()) {
    bytes all = corpus_of(kind);
    for (size_t at = 0; at + PACKET <= all.size(); at += PACKET)
      p.emplace_back(all.begin() + (long)at, all.begin() + (long)(at + PACKET));
  }
  return p;
}

const char *const kinds[] = {"text", "binary", "random"};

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

void BM_bsd_compress(benchmark::State &st, const char *kind, int width)
{
  auto &ps = packets(kind);
  struct bsd_state *tx = bsd_ready(width, true);
  buffers b;
  size_t in = 0, out = 0;
  long allocs = kh_alloc_calls();
  for (auto _ : st) {
    for (const bytes &p : ps) {
      b.load(p);
      kh_skb_reset(b.out);
      int r = bsd_compress(tx, b.in, b.out, 0x21);
      in += p.size();
      out += r > 0 ? (size_t)r : p.size() + 1;
    }
  }
  st.SetBytesProcessed((int64_t)in);
  st.counters["ratio"] = (double)in / (double)out;
  st.counters["allocs"] = (double)(kh_alloc_calls() - allocs);
  bsd_free(tx);
}

void BM_bsd_decompress(benchmark::State &st, const char *kind, int width)
{
  auto &ps = packets(kind);
  // The packets as the sender sent them, from a fresh dictionary.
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
  struct bsd_state *rx = bsd_ready(width, false);
  size_t in = 0;
  long allocs = kh_alloc_calls();
  for (auto _ : st) {
    bsd_reset(rx, 0, nullptr, 0, nullptr);
    for (size_t i = 0; i < ps.size(); i++) {
      kh_skb_reset(b.dec);
      if (sent[i].empty()) {
        b.load(ps[i]);
        bsd_incomp(rx, b.in, 0x21);
      } else {
        b.load(sent[i]);
        if (bsd_decompress(rx, b.in, b.dec, nullptr) != (int)PACKET + 2) {
          st.SkipWithError("restored wrong");
          break;
        }
      }
      in += PACKET;
    }
  }
  st.SetBytesProcessed((int64_t)in);
  st.counters["allocs"] = (double)(kh_alloc_calls() - allocs);
  bsd_free(rx);
}

// zlib as PPP Deflate: raw stream, 15-bit window, flushed per packet.
void BM_zlib_deflate(benchmark::State &st, const char *kind, int level)
{
  auto &ps = packets(kind);
  z_stream z = {};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  bytes out(PACKET + 64);
  size_t in = 0, sent = 0;
  for (auto _ : st) {
    for (const bytes &p : ps) {
      z.next_in = (Bytef *)p.data();
      z.avail_in = (uInt)p.size();
      z.next_out = out.data();
      z.avail_out = (uInt)out.size();
      deflate(&z, Z_SYNC_FLUSH);
      size_t n = out.size() - z.avail_out;
      in += p.size();
      sent += n < p.size() ? n : p.size() + 1;
    }
  }
  deflateEnd(&z);
  st.SetBytesProcessed((int64_t)in);
  st.counters["ratio"] = (double)in / (double)sent;
}

void BM_zlib_inflate(benchmark::State &st, const char *kind, int level)
{
  auto &ps = packets(kind);
  // One long sequence of flushed packets, inflated from the start on
  // every pass.
  z_stream d = {};
  deflateInit2(&d, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<bytes> sent;
  for (const bytes &p : ps) {
    bytes out(PACKET * 2);
    d.next_in = (Bytef *)p.data();
    d.avail_in = (uInt)p.size();
    d.next_out = out.data();
    d.avail_out = (uInt)out.size();
    deflate(&d, Z_SYNC_FLUSH);
    out.resize(out.size() - d.avail_out);
    sent.push_back(out);
  }
  deflateEnd(&d);
  z_stream z = {};
  inflateInit2(&z, -15);
  bytes out(PACKET + 64);
  size_t in = 0;
  for (auto _ : st) {
    inflateReset(&z);
    for (const bytes &s : sent) {
      z.next_in = (Bytef *)s.data();
      z.avail_in = (uInt)s.size();
      z.next_out = out.data();
      z.avail_out = (uInt)out.size();
      inflate(&z, Z_SYNC_FLUSH);
      in += out.size() - z.avail_out;
    }
  }
  inflateEnd(&z);
  st.SetBytesProcessed((int64_t)in);
}

// Keeps each run's bytes per second, for the summary.
struct keeping_reporter : benchmark::ConsoleReporter {
  std::map<std::string, double> mbps;
  void ReportRuns(const std::vector<Run> &runs) override
  {
    for (const Run &r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end())
        continue;
      std::string name = r.benchmark_name();
      name = name.substr(0, name.find("/min_time"));
      mbps[name] = it->second / 1e6;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv)
{
  kh_log_set_record_level(7);  // the per-packet debugging line is not kept
  kh_log_set_capacity(64);
  static const int widths[] = {9, 12, 15};
  for (const char *kind : kinds) {
    for (int w : widths) {
      benchmark::RegisterBenchmark(
          ("bsd_compress/" + std::string(kind) + "/" + std::to_string(w))
              .c_str(),
          BM_bsd_compress, kind, w)
          ->MinTime(0.2);
      benchmark::RegisterBenchmark(
          ("bsd_decompress/" + std::string(kind) + "/" + std::to_string(w))
              .c_str(),
          BM_bsd_decompress, kind, w)
          ->MinTime(0.2);
    }
    for (int level : {1, 6}) {
      benchmark::RegisterBenchmark(("zlib_deflate/" + std::string(kind) +
                                    "/" + std::to_string(level))
                                       .c_str(),
                                   BM_zlib_deflate, kind, level)
          ->MinTime(0.2);
      benchmark::RegisterBenchmark(("zlib_inflate/" + std::string(kind) +
                                    "/" + std::to_string(level))
                                       .c_str(),
                                   BM_zlib_inflate, kind, level)
          ->MinTime(0.2);
    }
  }
  benchmark::Initialize(&argc, argv);
  keeping_reporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);

  printf("\nMB/s of input; targets: compress >= 2x zlib level 1, "
         "decompress >= 0.8x zlib inflate (of the level 1 stream)\n");
  printf("%-7s %5s %10s %10s %10s %10s %9s %9s\n", "data", "width",
         "compress", "zlib -1", "x zlib-1", "decomp", "inflate", "x inflate");
  auto get = [&](const std::string &name) {
    auto it = rep.mbps.find(name);
    return it == rep.mbps.end() ? 0.0 : it->second;
  };
  for (const char *kind : kinds) {
    std::string k = kind;
    double z1 = get("zlib_deflate/" + k + "/1");
    double inf = get("zlib_inflate/" + k + "/1");
    for (int w : widths) {
      double c = get("bsd_compress/" + k + "/" + std::to_string(w));
      double d = get("bsd_decompress/" + k + "/" + std::to_string(w));
      printf("%-7s %5d %10.1f %10.1f %9.2fx %10.1f %9.1f %8.2fx\n", kind, w,
             c, z1, z1 > 0 ? c / z1 : 0, d, inf, inf > 0 ? d / inf : 0);
    }
    printf("%-7s %5s zlib -6 deflate %.1f MB/s, inflate %.1f MB/s\n", kind,
           "", get("zlib_deflate/" + k + "/6"),
           get("zlib_inflate/" + k + "/6"));
  }
  benchmark::Shutdown();
  return 0;
}
