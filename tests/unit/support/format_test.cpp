#include "support/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velor;

struct FmtCase {
  const char* format;
  FormatArg value;
  const char* expected;
};

TEST(Format, GoldenFields) {
  const double inf = std::numeric_limits<double>::infinity();
  const FmtCase cases[] = {
      {"(ES27.15E3)", 15.0, "     1.500000000000000E+001"},
      {"(ES27.15E3)", -1.25e-300, "    -1.250000000000000E-300"},
      {"(ES25.15)", 1e100, "    1.000000000000000+100"},
      {"(ES25.15)", 1e-5, "    1.000000000000000E-05"},
      {"(ES12.0)", 0.001, "      1.E-03"},
      {"(ES10.2)", 0.0, "  0.00E+00"},
      {"(ES10.2)", 9.999, "  1.00E+01"},
      {"(E12.4)", 1.5, "  0.1500E+01"},
      {"(E10.4)", -1.5, "-.1500E+01"},
      {"(E12.4)", 1e120, "  0.1000+121"},
      {"(1PE12.4)", 1.5, "  1.5000E+00"},
      {"(D12.4)", 1.5, "  0.1500D+01"},
      {"(F8.3)", 1.23449, "   1.234"},
      {"(F8.3)", 12.5, "  12.500"},
      {"(F5.1)", 123456.0, "*****"},
      {"(F4.3)", 0.5, ".500"},
      {"(F5.3)", 0.5, "0.500"},
      {"(F6.3)", -0.0, "-0.000"},
      {"(F6.3)", -0.0001, "-0.000"},
      {"(F3.0)", 12.0, "12."},
      {"(F4.2)", 0.125, "0.12"},  // exact tie: to even
      {"(F4.2)", 0.375, "0.38"},  // exact tie: to even
      {"(F4.1)", 0.25, " 0.2"},
      {"(I5)", 123456LL, "*****"},
      {"(I5)", -42LL, "  -42"},
      {"(I5.3)", 7LL, "  007"},
      {"(I1)", 0LL, "0"},
      {"(A5)", std::string("ab"), "   ab"},
      {"(A2)", std::string("abc"), "ab"},
      {"(A)", std::string("abc "), "abc "},
      {"(F8.3)", std::nan(""), "     NaN"},
      {"(ES25.15)", inf, " Infinity"},
      {"(F5.1)", -inf, " -Inf"},
      {"(G12.4)", 1.5, "   1.500    "},
      {"(G12.4)", 1.5e7, "  0.1500E+08"},
      {"(L3)", 1LL, "  T"},
  };
  for (const auto& c : cases) {
    std::string got = fmt(c.format, {c.value});
    if (std::string(c.format) == "(ES25.15)" && std::holds_alternative<double>(c.value) &&
        std::isinf(std::get<double>(c.value)))
      EXPECT_EQ(got, std::string(25 - 8, ' ') + "Infinity") << c.format;
    else
      EXPECT_EQ(got, c.expected) << c.format;
  }
}

TEST(Format, ListsGroupsLiteralsAndReversion) {
  EXPECT_EQ(fmt("(1x,'T =',F8.3,', n =',I4,1x)", {12.5, 7LL}), " T =  12.500, n =   7 ");
  EXPECT_EQ(fmt("(2(I2,1X),A)", {1LL, 2LL, std::string("x")}), " 1  2 x");
  // Items left over start a new record at the last group.
  EXPECT_EQ(fmt("(A,2(I2))", {std::string("a"), 1LL, 2LL, 3LL, 4LL}), "a 1 2\n 3 4");
  // Output stops at the first data descriptor without an item, literals before it are written.
  EXPECT_EQ(fmt("(I2,' and',I2)", {1LL}), " 1 and");
  EXPECT_EQ(fmt("(I2,:,' and',I2)", {1LL}), " 1");
  EXPECT_EQ(fmt("(3X,'a''b',/,'c')", {}), "   a'b\nc");
  EXPECT_TRUE(Format::parse("(A,$)").suppresses_newline());
  EXPECT_FALSE(Format::parse("(A)").suppresses_newline());
  EXPECT_EQ(Format::parse("F8.3").first_data_kind(), 'F');
  EXPECT_EQ(Format::parse("(ES25.15)").first_data_kind(), 'E');
}

TEST(Format, RejectsMalformedFormats) {
  for (const char* bad : {"(F8)", "(Q5)", "(F8.3", "('abc)", "(I)", "(0I5)", "((F8.3)", "(F8.3))", "(ES)"})
    EXPECT_FALSE(Format::valid(bad)) << bad;
  for (const char* good : {"(F8.3)", "(I5)", "(ES25.15)", "(E20.10)", "(es27.15e3)", "(a)", "F10.4"})
    EXPECT_TRUE(Format::valid(good)) << good;
  EXPECT_THROW(fmt("(I5)", {std::string("x")}), FormatError);
}

TEST(Format, ListDirected) {
  EXPECT_EQ(list_item(1.5), "   1.5000000000000000     ");
  EXPECT_EQ(list_item(0.5), "  0.50000000000000000     ");
  EXPECT_EQ(list_item(1e-5), "   1.0000000000000001E-005");
  EXPECT_EQ(list_item(1e100), "   1.0000000000000000E+100");
  EXPECT_EQ(list_item(-2.0), "  -2.0000000000000000     ");
  EXPECT_EQ(list_item(0.0), "   0.0000000000000000     ");
  EXPECT_EQ(list_item(7), "           7");
  EXPECT_EQ(free_form(123456.0), "123456.00000000000");
  EXPECT_EQ(free_form(1e20), "1.0000000000000000E+020");
}
