// Writes a packet capture of made-up traffic, the same every time:
// Ethernet frames of IPv4 TCP carrying web-like text, IPv6 UDP carrying
// name-service-like records, and ARP frames (which hold no IP packet).
//   make_capture FILE [PACKETS]    (400 packets by default; the shipped
//                                   sample is 100)
#include <pcap/pcap.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> bytes;

// High byte first, the order network headers use. Bits above the low 16 are dropped by the casts,
// so callers need not mask: 0x12345 goes out as 23 45.
void put16(bytes &b, unsigned v)
{
  b.push_back((unsigned char)(v >> 8));
  b.push_back((unsigned char)v);
}

void put32(bytes &b, unsigned v)
{
  put16(b, v >> 16);
  put16(b, v & 0xffff);
}

// Gives the 14-byte header alone, two 6-byte addresses and the type; the caller appends what the
// frame carries.
bytes ethernet(unsigned type)
{
  bytes f = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2};
  put16(f, type);
  return f;
}

const char *const paths[] = {"/index.html", "/style.css", "/img/logo.png",
                             "/api/v1/items?page=2", "/news/today"};
const char *const hosts[] = {"www.example.org", "cdn.example.net",
                             "api.example.com"};

std::string http_text(std::mt19937 &rng, unsigned n)
{
  std::string t;
  if (rng() % 2) {
    t = "GET " + std::string(paths[rng() % 5]) +
        " HTTP/1.1\r\nHost: " + hosts[rng() % 3] +
        "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
        "Accept: text/html,application/xhtml+xml\r\nConnection: "
        "keep-alive\r\n\r\n";
  } else {
    t = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Cache-Control: max-age=" +
        std::to_string(rng() % 9000) + "\r\n\r\n<html><body>\n";
    // The limit is drawn anew on each pass, so the text ends at a varying size but never below 900
    // bytes.
    while (t.size() < 900 + rng() % 500) {
      t += "<p>Item " + std::to_string(n * 7 + rng() % 100) + ": <a href=\"" +
           paths[rng() % 5] + "\">read more</a></p>\n";
    }
  }
  return t;
}

// The payload is built first because the total length near the front of the header counts it: 20
// bytes of IP, 20 of TCP, then the text.
bytes ipv4_tcp(std::mt19937 &rng, unsigned n)
{
  std::string payload = http_text(rng, n);
  bytes ip;
  put16(ip, 0x4500);
  put16(ip, (unsigned)(20 + 20 + payload.size()));
  put16(ip, n & 0xffff);
  put16(ip, 0x4000);
  put16(ip, 0x4006);  // ttl 64, TCP
  put16(ip, 0);       // checksum left 0: nothing here checks it
  put32(ip, 0xC0000201);
  put32(ip, 0xC6336402);
  put16(ip, 40000 + n % 16);
  put16(ip, 80);
  // n numbers all frames of the capture, not just the TCP ones, so these two fields jump wherever
  // other kinds come between.
  put32(ip, 1000 + n * 1400);
  put32(ip, 5000 + n * 300);
  put16(ip, 0x5018);
  put16(ip, 502);
  put32(ip, 0);
  ip.insert(ip.end(), payload.begin(), payload.end());
  return ip;
}

bytes ipv6_udp(std::mt19937 &rng, unsigned n)
{
  bytes payload;
  put16(payload, n & 0xffff);
  put16(payload, 0x8180);
  // The bound is redrawn before each record. The first always passes, as 0 is below any draw, and
  // a seventh never does, as the bound is 6 at most.
  for (unsigned r = 0; r < 1 + rng() % 6; r++) {
    const char *name = hosts[rng() % 3];
    payload.insert(payload.end(), name, name + strlen(name));
    payload.push_back(0);
    put16(payload, 28);
    put32(payload, 300);
    for (int i = 0; i < 16; i++)
      payload.push_back(i < 4 ? 0x20 : (unsigned char)(rng() % 4));
  }
  bytes ip;
  put32(ip, 0x60000000);
  // Leaves out the 40-byte IPv6 header, so it equals the UDP length written further down.
  put16(ip, (unsigned)(8 + payload.size()));
  put16(ip, 0x1140);  // UDP, hop limit 64
  // Source and destination in one run of 32 bytes; they differ only in their last byte, 1 at i =
  // 15 and 2 at i = 31.
  for (int i = 0; i < 32; i++)
    ip.push_back(i % 16 < 2 ? 0x20
                            : (unsigned char)(i % 16 == 15 ? 1 + i / 16 : 0));
  put16(ip, 53);
  put16(ip, 50000 + n % 100);
  put16(ip, (unsigned)(8 + payload.size()));
  put16(ip, 0);
  ip.insert(ip.end(), payload.begin(), payload.end());
  return ip;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    printf("usage: %s FILE [PACKETS]\n", argv[0]);
    return 0;
  }
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s FILE [PACKETS]\n", argv[0]);
    return 1;
  }
  // Text that is no number reads as 0, and a count of 0 or less gives a capture with no frames.
  long count = argc == 3 ? atol(argv[2]) : 400;
  // No live capture is opened; the handle only supplies the link type and snapshot length for the
  // file's header.
  pcap_t *dead = pcap_open_dead(DLT_EN10MB, 65535);
  pcap_dumper_t *d = pcap_dump_open(dead, argv[1]);
  if (d == nullptr) {
    fprintf(stderr, "%s: %s\n", argv[0], pcap_geterr(dead));
    return 1;
  }
  // The fixed seed makes runs repeat. One generator serves all frames, so an added or removed draw
  // changes every later one.
  std::mt19937 rng(20261221);
  for (long n = 0; n < count; n++) {
    bytes frame;
    unsigned pick = rng() % 10;
    // Of the ten values, 0 to 5 give TCP, 6 to 8 UDP and 9 ARP.
    if (pick < 6) {
      frame = ethernet(0x0800);
      bytes ip = ipv4_tcp(rng, (unsigned)n);
      frame.insert(frame.end(), ip.begin(), ip.end());
    } else if (pick < 9) {
      frame = ethernet(0x86DD);
      bytes ip = ipv6_udp(rng, (unsigned)n);
      frame.insert(frame.end(), ip.begin(), ip.end());
    } else {
      frame = ethernet(0x0806);
      for (int i = 0; i < 28; i++) frame.push_back((unsigned char)(i * 3));
    }
    struct pcap_pkthdr h = {};
    // Ten frames a second from a fixed start, not the clock: frame 25 is stamped 2 s and 500000 us
    // after it.
    h.ts.tv_sec = 1700000000 + n / 10;
    h.ts.tv_usec = (n % 10) * 100000;
    h.caplen = h.len = (bpf_u_int32)frame.size();
    pcap_dump((u_char *)d, &h, frame.data());
  }
  pcap_dump_close(d);
  pcap_close(dead);
  return 0;
}
