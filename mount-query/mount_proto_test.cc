#include "mount_proto.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mount_proto_ref_testutil.h"
#include "rpc_wire_testutil.h"

namespace {

// Decodes bytes with the looping routine and with the recursive reference;
// both must agree on the result and on every record.  Returns the result
// and the records.
template <typename T>
bool decode_both(const std::string &bytes, bool_t (*mine)(XDR *, T **),
                 bool_t (*theirs)(XDR *, T **), std::string *shown)
{
  XDR x;
  T *a = nullptr, *b = nullptr;
  xdrmem_create(&x, const_cast<char *>(bytes.data()), bytes.size(), XDR_DECODE);
  bool ok = mine(&x, &a);
  unsigned pos_a = xdr_getpos(&x);
  xdr_destroy(&x);
  xdrmem_create(&x, const_cast<char *>(bytes.data()), bytes.size(), XDR_DECODE);
  bool ref_ok = theirs(&x, &b);
  unsigned pos_b = xdr_getpos(&x);
  xdr_destroy(&x);
  EXPECT_EQ(ref_ok, ok);
  EXPECT_EQ(ref::show(b), ref::show(a));
  if (ok) {
    EXPECT_EQ(pos_b, pos_a);
  }
  *shown = ref::show(a);
  XDR f;
  f.x_op = XDR_FREE;
  mine(&f, &a);
  EXPECT_EQ(nullptr, a);
  mine(&f, &b);
  return ok;
}

bool decode_mounts(const std::string &bytes, std::string *shown)
{
  return decode_both<mount_entry>(bytes, xdr_mount_list, ref::mount_list_r,
                                  shown);
}

bool decode_exports(const std::string &bytes, std::string *shown)
{
  return decode_both<export_entry>(bytes, xdr_export_list, ref::export_list_r,
                                   shown);
}

std::string mount_bytes(
    const std::vector<std::pair<std::string, std::string>> &m)
{
  std::string s;
  for (const auto &e : m)
    s += wire_u32(1) + wire_string(e.first) + wire_string(e.second);
  return s + wire_u32(0);
}

TEST(MountProto, KnownAnswers)
{
  // RFC 1832 3.4 and 3.11: a boolean is a 4-byte integer, a string its
  // length, its bytes and zero padding to a multiple of 4.
  EXPECT_EQ(std::string("\0\0\0\1"
                        "\0\0\0\5hosta\0\0\0"
                        "\0\0\0\2/u\0\0"
                        "\0\0\0\0",
                        28),
            mount_bytes({{"hosta", "/u"}}));
  struct {
    std::string bytes;
    bool mounts;  // else the export list
    bool ok;
    std::string shown;
  } cases[] = {
      {wire_u32(0), true, true, ""},
      {wire_u32(0), false, true, ""},
      {mount_bytes({{"b", "/x"}, {"a", "/y"}}), true, true, "[b|/x][a|/y]"},
      // An export whose group flag is 0 at once: no groups at all.
      {wire_u32(1) + wire_string("/a") + wire_u32(0) + wire_u32(0), false, true,
       "[/a:]"},
      {wire_u32(1) + wire_string("/a") + wire_u32(1) + wire_string("g1") +
           wire_u32(1) + wire_string("g2") + wire_u32(0) + wire_u32(1) +
           wire_string("/b") + wire_u32(0) + wire_u32(0),
       false, true, "[/a:g1,g2,][/b:]"},
      // Empty texts are texts.
      {wire_u32(1) + wire_string("") + wire_string("") + wire_u32(0), true,
       true, "[|]"},
      // No end flag: a truncated reply.
      {wire_u32(1) + wire_string("h") + wire_string("/d"), true, false,
       "[h|/d]"},
      {wire_u32(1) + wire_string("h"), true, false, "[h|<null>]"},
      {"", true, false, ""},
      {std::string("\0\0\0", 3), true, false, ""},
      // A length beyond the text's maximum, beyond the stream.
      {wire_u32(1) + wire_u32(0xffffffff), true, false, "[<null>|<null>]"},
      {wire_u32(1) + wire_u32(40) + "abcd", true, false, "[<null>|<null>]"},
      // xdr_bool takes any flag other than 0 for "yes".
      {wire_u32(2), true, false, "[<null>|<null>]"},
      {wire_u32(1) + wire_string("/a") + wire_u32(7), false, false,
       "[/a:<null>,]"},
  };
  for (const auto &c : cases) {
    std::string shown;
    bool ok = c.mounts ? decode_mounts(c.bytes, &shown)
                       : decode_exports(c.bytes, &shown);
    EXPECT_EQ(c.ok, ok) << c.shown;
    EXPECT_EQ(c.shown, shown);
  }
}

TEST(MountProto, TextLimits)
{
  std::string h255(255, 'h'), d1024(1024, 'd');
  std::string shown;
  EXPECT_TRUE(
      decode_mounts(mount_bytes({{h255, "/" + d1024.substr(1)}}), &shown));
  EXPECT_EQ("[" + h255 + "|/" + d1024.substr(1) + "]", shown);
  EXPECT_FALSE(decode_mounts(mount_bytes({{h255 + "h", "/"}}), &shown));
  EXPECT_FALSE(decode_mounts(mount_bytes({{"h", d1024 + "d"}}), &shown));
  EXPECT_TRUE(decode_exports(wire_u32(1) + wire_string(d1024) + wire_u32(1) +
                                 wire_string(h255) + wire_u32(0) + wire_u32(0),
                             &shown));
  EXPECT_FALSE(decode_exports(
      wire_u32(1) + wire_string(d1024 + "d") + wire_u32(0) + wire_u32(0),
      &shown));
  EXPECT_FALSE(decode_exports(wire_u32(1) + wire_string("/") + wire_u32(1) +
                                  wire_string(h255 + "g") + wire_u32(0) +
                                  wire_u32(0),
                              &shown));
}

// The bounds count the bytes on the wire, padding and flags included, and
// the records of nested lists with their own; a list at a bound decodes,
// one byte or record more fails.
TEST(MountProto, Bounds)
{
  // 4 + 8 + 8 + 4 bytes, one record; a text with a NUL counts as sent.
  const std::string one = mount_bytes({{"h", "/d"}});
  const std::string nul = wire_u32(1) + wire_string(std::string("\0abcde", 6)) +
                          wire_string("") + wire_u32(0);
  // 4 + 8 + (4 + 8) * 2 + 4 + 4 bytes, three records.
  const std::string groups = wire_u32(1) + wire_string("/a") + wire_u32(1) +
                             wire_string("g1") + wire_u32(1) +
                             wire_string("g2") + wire_u32(0) + wire_u32(0);
  struct {
    const std::string &bytes;
    bool mounts;
    size_t max_bytes, max_records;
    bool ok;
  } cases[] = {
      {one, true, 24, 1, true},        {one, true, 23, 1, false},
      {one, true, 24, 0, false},       {nul, true, 24, 1, true},
      {nul, true, 23, 1, false},       {groups, false, 44, 3, true},
      {groups, false, 43, 3, false},   {groups, false, 44, 2, false},
      {wire_u32(0), true, 4, 0, true}, {wire_u32(0), false, 3, 0, false},
  };
  for (const auto &c : cases) {
    XDR x;
    xdrmem_create(&x, const_cast<char *>(c.bytes.data()), c.bytes.size(),
                  XDR_DECODE);
    mount_entry *m = nullptr;
    export_entry *e = nullptr;
    bool ok = c.mounts
                  ? mount_list_bounded(&x, &m, c.max_bytes, c.max_records)
                  : export_list_bounded(&x, &e, c.max_bytes, c.max_records);
    EXPECT_EQ(c.ok, ok) << c.bytes.size() << " bytes, bounds " << c.max_bytes
                        << " and " << c.max_records;
    x.x_op = XDR_FREE;
    xdr_mount_list(&x, &m);
    xdr_export_list(&x, &e);
  }
}

// Every proper prefix of a good reply is a truncated one and must fail,
// leaving nothing behind (the leak checker sees to that).
TEST(MountProto, EveryTruncationFails)
{
  std::string m = mount_bytes({{"alpha", "/one"}, {"b", "/two/three"}});
  std::string e = wire_u32(1) + wire_string("/x") + wire_u32(1) +
                  wire_string("g") + wire_u32(0) + wire_u32(1) +
                  wire_string("/yy") + wire_u32(0) + wire_u32(0);
  std::string shown;
  for (size_t n = 0; n < m.size(); n++)
    EXPECT_FALSE(decode_mounts(m.substr(0, n), &shown)) << n;
  for (size_t n = 0; n < e.size(); n++)
    EXPECT_FALSE(decode_exports(e.substr(0, n), &shown)) << n;
}

// Random lists and random damage: the looping decoder reads the same
// records as the recursive one, and encoding gives back the same bytes.
TEST(MountProto, SameRecordsAsTheRecursiveDecoder)
{
  std::mt19937 rng(20261221);
  auto word = [&](size_t max) {
    std::string s(rng() % (max + 1), 'x');
    for (char &c : s) c = static_cast<char>(1 + rng() % 255);  // C texts
    return s;
  };
  for (int round = 0; round < 300; round++) {
    std::string m;
    size_t n = rng() % 20;
    for (size_t i = 0; i < n; i++)
      m += wire_u32(1) + wire_string(word(12)) + wire_string(word(12));
    m += wire_u32(0);
    std::string e;
    for (size_t i = rng() % 6; i > 0; i--) {
      e += wire_u32(1) + wire_string(word(9));
      for (size_t g = rng() % 4; g > 0; g--)
        e += wire_u32(1) + wire_string(word(5));
      e += wire_u32(0);
    }
    e += wire_u32(0);
    std::string shown;
    ASSERT_TRUE(decode_mounts(m, &shown));
    ASSERT_TRUE(decode_exports(e, &shown));

    // Encoding what was decoded gives the very bytes back.
    for (bool mounts : {true, false}) {
      const std::string &in = mounts ? m : e;
      XDR x;
      xdrmem_create(&x, const_cast<char *>(in.data()), in.size(), XDR_DECODE);
      mount_entry *ml = nullptr;
      export_entry *el = nullptr;
      ASSERT_TRUE(mounts ? xdr_mount_list(&x, &ml) : xdr_export_list(&x, &el));
      std::string out(in.size() + 8, '\xee');
      XDR y;
      xdrmem_create(&y, out.data(), out.size(), XDR_ENCODE);
      ASSERT_TRUE(mounts ? xdr_mount_list(&y, &ml) : xdr_export_list(&y, &el));
      EXPECT_EQ(in, out.substr(0, xdr_getpos(&y)));
      x.x_op = XDR_FREE;
      mounts ? xdr_mount_list(&x, &ml) : xdr_export_list(&x, &el);
    }

    // One damaged word.
    for (std::string *s : {&m, &e}) {
      size_t at = rng() % s->size();
      (*s)[at] = static_cast<char>(rng() % 256);
    }
    decode_mounts(m, &shown);
    decode_exports(e, &shown);
  }
}

// The entry routines carry the rest of the chain with them.
TEST(MountProto, EntryRoutines)
{
  std::string b = wire_string("h1") + wire_string("/d1") + wire_u32(1) +
                  wire_string("h2") + wire_string("/d2") + wire_u32(0);
  XDR x;
  xdrmem_create(&x, b.data(), b.size(), XDR_DECODE);
  mount_entry m = {};
  ASSERT_TRUE(xdr_mount_entry(&x, &m));
  EXPECT_EQ("[h1|/d1][h2|/d2]", ref::show(&m));
  x.x_op = XDR_FREE;
  xdr_mount_entry(&x, &m);
  EXPECT_EQ(nullptr, m.host_name);
  EXPECT_EQ(nullptr, m.next);

  std::string g =
      wire_string("g1") + wire_u32(1) + wire_string("g2") + wire_u32(0);
  xdrmem_create(&x, g.data(), g.size(), XDR_DECODE);
  group_entry ge = {};
  ASSERT_TRUE(xdr_group_entry(&x, &ge));
  EXPECT_EQ("g1", ref::text(ge.name));
  ASSERT_NE(nullptr, ge.next);
  EXPECT_EQ("g2", ref::text(ge.next->name));
  x.x_op = XDR_FREE;
  xdr_group_entry(&x, &ge);

  std::string e = wire_string("/e") + wire_u32(0) + wire_u32(1) +
                  wire_string("/f") + wire_u32(0) + wire_u32(0);
  xdrmem_create(&x, e.data(), e.size(), XDR_DECODE);
  export_entry ee = {};
  ASSERT_TRUE(xdr_export_entry(&x, &ee));
  EXPECT_EQ("[/e:][/f:]", ref::show(&ee));
  x.x_op = XDR_FREE;
  xdr_export_entry(&x, &ee);
}

// A list far longer than a recursive decoder survives (one stack frame or
// more per entry): decoded, counted and freed in a fixed amount of stack.
TEST(MountProto, LongListsNeedNoRecursion)
{
  const size_t n = 500000;
  std::string one = wire_u32(1) + wire_string("client.example.net") +
                    wire_string("/export/home");
  std::string b;
  b.reserve(n * one.size() + 4);
  for (size_t i = 0; i < n; i++) b += one;
  b += wire_u32(0);
  XDR x;
  xdrmem_create(&x, b.data(), b.size(), XDR_DECODE);
  mount_entry *head = nullptr;
  ASSERT_TRUE(xdr_mount_list(&x, &head));
  size_t count = 0;
  for (mount_entry *m = head; m; m = m->next) count++;
  EXPECT_EQ(n, count);
  x.x_op = XDR_FREE;
  xdr_mount_list(&x, &head);

  std::string g;
  for (size_t i = 0; i < n; i++) g += wire_u32(1) + wire_string("g");
  std::string e =
      wire_u32(1) + wire_string("/x") + g + wire_u32(0) + wire_u32(0);
  xdrmem_create(&x, e.data(), e.size(), XDR_DECODE);
  export_entry *ex = nullptr;
  ASSERT_TRUE(xdr_export_list(&x, &ex));
  x.x_op = XDR_FREE;
  xdr_export_list(&x, &ex);
}

}  // namespace
