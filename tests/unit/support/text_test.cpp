/*
 * Checks the text helpers: padding only lengthens, fixed cuts to the width, and trimming and
 * adjusting move blanks. count_substring counts non-overlapping matches ("aaaa" holds "aa" twice)
 * and gives 0 for an empty pattern.
 */
#include "support/text.h"

#include <gtest/gtest.h>

using namespace velor;

TEST(Text, PadTrimAdjust) {
  EXPECT_EQ(pad("ab", 5), "ab   ");
  EXPECT_EQ(pad("abcdef", 3), "abcdef");
  EXPECT_EQ(fixed("abcdef", 3), "abc");
  EXPECT_EQ(right_align("7", 3), "  7");
  EXPECT_EQ(trim_right("  a b \t\r"), "  a b");
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(adjustl("  ab"), "ab  ");
  EXPECT_EQ(to_lower("CO;v=0"), "co;v=0");
  EXPECT_EQ(indent(3, "x"), "   x");
}

TEST(Text, CountAndReplace) {
  EXPECT_EQ(count_substring("a[[1]]b[[2]]", "[["), 2u);
  EXPECT_EQ(count_substring("aaaa", "aa"), 2u);
  EXPECT_EQ(count_substring("abc", ""), 0u);
  EXPECT_EQ(replace_all("a.b.c", ".", "::"), "a::b::c");
}
