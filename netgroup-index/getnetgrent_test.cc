/*
 * Checks how member text becomes host, user and domain triples, how nested groups expand, and what
 * happens when allocation fails. Expansion tests mostly build a store from pairs and walk one
 * group: netgr_start, then netgr_next until it returns 0, then netgr_end. The walk calls after the
 * start take no store or handle, so they share one current position. Parser tests skip the store
 * and feed a triple_list directly. Failure tests first arm mem_fail_at, whose argument counts
 * allocations from zero.
 */
#include "getnetgrent.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "mem.h"

// A store made from "name members" pairs, in input order.
struct store_fixture {
  netgroup_store store;
  store_fixture(
      std::initializer_list<std::pair<const char *, const char *>> lines)
  {
    for (auto &[name, members] : lines) entry_add(&store, name, members);
  }
  // The destructor releases the store's entries, so a fixture must stay their one owner.
  store_fixture(const store_fixture &) = delete;
  ~store_fixture()
  {
    entry_free_all(&store);
  }
};

static std::string field(const char *f)
{
  return f != nullptr ? f : "~";
}

// The triples of group as "host|user|domain", absent fields as "~".
static std::vector<std::string> triples_of(netgroup_store *store,
                                           const char *group)
{
  std::vector<std::string> out;
  netgr_start(store, group);
  const char *h, *u, *d;
  // Each field is copied into a string here, so the result does not depend on the walk after
  // netgr_end.
  while (netgr_next(&h, &u, &d))
    out.push_back(field(h) + "|" + field(u) + "|" + field(d));
  netgr_end();
  return out;
}

using triples = std::vector<std::string>;

TEST(Expand, MemberSyntax)
{
  // The first two commas split an item: (a,b,c,d) gives the domain c,d, while (a,b) has only one
  // comma and is dropped. Blanks inside parentheses are kept. A word runs on to white space, so
  // g2(a,b,c) is a single name, but (a,b,c)g2 is a triple followed by a group.
  static const struct {
    const char *members;
    triples want;
  } cases[] = {
      {"(a,b,c)", {"a|b|c"}},
      {"( a , b , c )", {" a | b | c "}},
      {"(a,,c)", {"a|~|c"}},
      {"(,,)", {"~|~|~"}},
      {"(a,b)", {}},
      {"(a,b,c,d)", {"a|b|c,d"}},
      {"(a,b,c) (d,e", {"a|b|c"}},
      {"(a,b,c)(d,e,f)", {"a|b|c", "d|e|f"}},
      {"(a,b,c)g2", {"a|b|c", "x|y|z"}},
      {"g2(a,b,c)", {}},  // one word, and no group bears that name
      {"\t(a,b,c)\v\f\r\n (d,e,f)  ", {"a|b|c", "d|e|f"}},
      {"", {}},
      {" \t ", {}},
      {"(a,b,c) g2 g2 nosuch", {"a|b|c", "x|y|z", "x|y|z"}},
      {"(a)b,c) (d,e,f)", {"d|e|f"}},  // the first ')' closes the item
  };
  for (const auto &c : cases) {
    store_fixture f{{"g2", "(x,y,z)"}, {"g", c.members}};
    EXPECT_EQ(c.want, triples_of(&f.store, "g")) << "members: " << c.members;
  }
}

TEST(Expand, NestingIsDepthFirstAndUsesTheLastDefinition)
{
  store_fixture f{{"g1", "(old,,)"},
                  {"g1", "(h1,u1,d1) g3"},
                  {"g2", "(h2,u2,d2) g1 (h4,u4,d4)"},
                  {"g3", "(h3,u3,d3)"},
                  {"", "(e,e,e)"}};
  // The later g1 wins, so old is absent, and its nested g3 is finished before g2 goes on to h4.
  EXPECT_EQ((triples{"h2|u2|d2", "h1|u1|d1", "h3|u3|d3", "h4|u4|d4"}),
            triples_of(&f.store, "g2"));
  EXPECT_EQ(triples{}, triples_of(&f.store, ""));
  EXPECT_STREQ("(h1,u1,d1) g3", entry_lookup(&f.store, "g1"));
  EXPECT_EQ(nullptr, entry_lookup(&f.store, "g4"));
}

// A group met again while it is being expanded is skipped there; the rest
// of every group on the way is still expanded.
TEST(Expand, CyclesAreCut)
{
  store_fixture f{{"self", "(a,,) self (b,,)"},
                  {"ping", "(p,,) pong"},
                  {"pong", "(q,,) ping (r,,)"},
                  {"top", "ping pong"}};
  EXPECT_EQ((triples{"a|~|~", "b|~|~"}), triples_of(&f.store, "self"));
  EXPECT_EQ((triples{"p|~|~", "q|~|~", "r|~|~"}), triples_of(&f.store, "ping"));
  // Only groups still being expanded are skipped. Under ping, pong gives q and r; ping is then
  // finished, so the second member pong expands again and reaches p through ping.
  EXPECT_EQ((triples{"p|~|~", "q|~|~", "r|~|~", "q|~|~", "p|~|~", "r|~|~"}),
            triples_of(&f.store, "top"));
}

TEST(Expand, DeepNestingNeedsNoDeepStack)
{
  const int depth = 200000;
  netgroup_store store;
  for (int i = 0; i < depth - 1; i++) {
    // Every thousandth group also has a triple of its own, first.
    std::string members = "g" + std::to_string(i + 1);
    if (i % 1000 == 0) members = "(h" + std::to_string(i) + ",,) " + members;
    entry_add(&store, ("g" + std::to_string(i)).c_str(), members.c_str());
  }
  entry_add(&store, ("g" + std::to_string(depth - 1)).c_str(), "(bottom,,)");
  triple_list list;
  rev_expand_netgroupentry(&store, "g0", &list);
  // Groups 0, 1000, up to 199000 give 200 triples and the last group one more, so bottom sits at
  // index 200.
  ASSERT_EQ(static_cast<size_t>(depth / 1000 + 1), list.count);
  EXPECT_STREQ("h1000", list.items[1].host);
  EXPECT_STREQ("bottom", list.items[depth / 1000].host);
  triple_list_free(&list);
  entry_free_all(&store);
}

TEST(Iterate, RestartEndAndExhaustion)
{
  store_fixture f{{"g", "(a,,) (b,,)"}, {"h", "(c,,)"}};
  const char *h, *u, *d;
  netgr_start(&f.store, "g");
  ASSERT_EQ(1, netgr_next(&h, &u, &d));
  EXPECT_STREQ("a", h);
  // An unchanged call count across the second start shows that the rewind allocates nothing.
  long allocations = mem_calls();
  netgr_start(&f.store, "g");  // the same group: rewound, not expanded again
  EXPECT_EQ(allocations, mem_calls());
  ASSERT_EQ(1, netgr_next(&h, &u, &d));
  EXPECT_STREQ("a", h);
  ASSERT_EQ(1, netgr_next(&h, &u, &d));
  EXPECT_STREQ("b", h);
  EXPECT_EQ(nullptr, u);
  EXPECT_EQ(0, netgr_next(&h, &u, &d));
  EXPECT_EQ(0, netgr_next(&h, &u, &d));
  netgr_start(&f.store, "h");  // another group replaces it
  ASSERT_EQ(1, netgr_next(&h, &u, &d));
  EXPECT_STREQ("c", h);
  netgr_end();
  EXPECT_EQ(0, netgr_next(&h, &u, &d));
}

static void parse_into(triple_list *list, const char *text)
{
  // parse_triple gets a writable copy, from just after the opening parenthesis to the closing one.
  // The copy dies on return, so the list must hold its own texts.
  std::string copy = text;
  char *start = copy.data() + 1;
  parse_triple(start, strchr(start, ')'), list);
}

TEST(ParseTriple, GrowsTenAtATime)
{
  triple_list list;
  for (int i = 0; i < 25; i++) parse_into(&list, "(h,u,d)");
  EXPECT_EQ(25u, list.count);
  // Capacity goes 10, 20, 30 as the 1st, 11th and 21st triples arrive.
  EXPECT_EQ(30u, list.capacity);
  triple_list_free(&list);
  EXPECT_EQ(0u, list.capacity);
  EXPECT_EQ(0u, list.count);
  EXPECT_EQ(nullptr, list.items);
}

TEST(ParseTriple, FailedGrowthEmptiesTheListAndDropsTheTriple)
{
  triple_list list;
  for (int i = 0; i < 10; i++) parse_into(&list, "(h,u,d)");
  // Ten triples fill the array, so the next allocation is the growth itself.
  mem_fail_at(0);
  parse_into(&list, "(lost,,)");
  EXPECT_EQ(0u, list.count);
  EXPECT_EQ(0u, list.capacity);
  EXPECT_EQ(nullptr, list.items);
  parse_into(&list, "(next,,)");
  ASSERT_EQ(1u, list.count);
  EXPECT_STREQ("next", list.items[0].host);
  triple_list_free(&list);

  // A failed first array is made up for by the resize that follows.
  mem_fail_at(0);
  parse_into(&list, "(first,,)");
  EXPECT_EQ(1u, list.count);
  EXPECT_EQ(10u, list.capacity);
  triple_list_free(&list);
}

TEST(ExpandDeathTest, OutOfMemoryMessages)
{
  // The record with its texts, and the name index; a triple's fields.
  for (long n = 0; n < 2; n++) {
    // The statement runs in a child process, so the armed failure and the exit do not reach later
    // tests.
    EXPECT_EXIT(
        {
          netgroup_store store;
          mem_fail_at(n);
          entry_add(&store, "g", "(a,b,c)");
        },
        testing::ExitedWithCode(1),
        "^ERROR: could not allocate enough memory! "
        "\\[getnetgrent\\.cc\\|[0-9]+\\]\n$")
        << "allocation " << n;
  }
  EXPECT_EXIT(
      {
        triple_list list;
        mem_fail_at(1);  // after the items array: the field texts
        parse_into(&list, "(a,b,c)");
      },
      testing::ExitedWithCode(1),
      "^ERROR: could not allocate enough memory! "
      "\\[getnetgrent\\.cc\\|[0-9]+\\]\n$");
}
