#include <gtest/gtest.h>
TEST(Shells, Placeholder) {}
