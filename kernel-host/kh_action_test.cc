#include "kh_action.h"

#include <gtest/gtest.h>
#include <string.h>

// Each action is found by its own name as its own row, the rows in name
// order with no name twice; a name that is no action's is none.
TEST(KhAction, FindGivesTheRowOfThatNameOnly)
{
  std::span<const kh_action> all = kh_action_all();
  ASSERT_FALSE(all.empty());
  const char *before = "";
  for (const kh_action &a : all) {
    SCOPED_TRACE(a.name);
    EXPECT_EQ(kh_action_find(a.name), &a);
    EXPECT_LT(strcmp(before, a.name), 0);
    EXPECT_NE(a.usage, nullptr);
    EXPECT_NE(a.run, nullptr);
    before = a.name;
  }
  ASSERT_NE(kh_action_find("info"), nullptr);
  EXPECT_STREQ(kh_action_find("info")->name, "info");
  for (const char *name : {"", "inf", "infos", "INFO", "info "})
    EXPECT_EQ(kh_action_find(name), nullptr) << "'" << name << "'";
}
