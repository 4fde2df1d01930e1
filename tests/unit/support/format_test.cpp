/*
 * Tests for velor's Fortran-style edit formatting. fmt applies a format string to a list of
 * FormatArg items (double, long long or string), and Format::parse and Format::valid check syntax
 * and size limits. list_item and free_form produce list-directed text. Golden strings fix exact
 * widths, rounding ties, exponent forms, stars for values that do not fit, and FormatError
 * messages that name the format.
 */
#include "support/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

using namespace velor;

struct FmtCase {
  const char* format;
  FormatArg value;
  const char* expected;
};

TEST(Format, GoldenFields) {
  const double inf = std::numeric_limits<double>::infinity();
  // Notable cases: a three-digit exponent in the default two-digit slot drops the letter ("+100"),
  // a value wider than its field prints stars, and a tight width drops the leading zero (".500").
  // Negative values rounding to zero keep the minus sign, and exact binary ties such as 0.125 and
  // 0.375 round to the even digit.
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
    // For infinity under ES25.15, the comparison uses 17 spaces plus "Infinity", the full 25
    // columns, instead of the table string.
    if (std::string(c.format) == "(ES25.15)" && std::holds_alternative<double>(c.value) &&
        std::isinf(std::get<double>(c.value)))
      EXPECT_EQ(got, std::string(25 - 8, ' ') + "Infinity") << c.format;
    else
      EXPECT_EQ(got, c.expected) << c.format;
  }
}

TEST(Format, ListsGroupsLiteralsAndReversion) {
  // 1X inserts one blank, and quoted literals are copied between the edited items.
  EXPECT_EQ(fmt("(1x,'T =',F8.3,', n =',I4,1x)", {12.5, 7LL}), " T =  12.500, n =   7 ");
  EXPECT_EQ(fmt("(2(I2,1X),A)", {1LL, 2LL, std::string("x")}), " 1  2 x");
  // Items left over start a new record at the last group.
  EXPECT_EQ(fmt("(A,2(I2))", {std::string("a"), 1LL, 2LL, 3LL, 4LL}), "a 1 2\n 3 4");
  // Output stops at the first data descriptor without an item, literals before it are written.
  EXPECT_EQ(fmt("(I2,' and',I2)", {1LL}), " 1 and");
  EXPECT_EQ(fmt("(I2,:,' and',I2)", {1LL}), " 1");
  // A doubled quote inside a literal writes one quote, and / starts a new record.
  EXPECT_EQ(fmt("(3X,'a''b',/,'c')", {}), "   a'b\nc");
  EXPECT_TRUE(Format::parse("(A,$)").suppresses_newline());
  EXPECT_FALSE(Format::parse("(A)").suppresses_newline());
  // A format without outer parentheses is accepted, and ES is reported as kind 'E'.
  EXPECT_EQ(Format::parse("F8.3").first_data_kind(), 'F');
  EXPECT_EQ(Format::parse("(ES25.15)").first_data_kind(), 'E');
}

TEST(Format, RejectsMalformedFormats) {
  // The malformed formats include a missing decimal count, an unknown descriptor, unbalanced
  // parentheses or quotes, a missing width and a zero repeat count.
  for (const char* bad : {"(F8)", "(Q5)", "(F8.3", "('abc)", "(I)", "(0I5)", "((F8.3)", "(F8.3))", "(ES)"})
    EXPECT_FALSE(Format::valid(bad)) << bad;
  for (const char* good : {"(F8.3)", "(I5)", "(ES25.15)", "(E20.10)", "(es27.15e3)", "(a)", "F10.4"})
    EXPECT_TRUE(Format::valid(good)) << good;
  EXPECT_THROW(fmt("(I5)", {std::string("x")}), FormatError);
}

namespace {
std::string repeated(const std::string& part, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += part;
  return s;
}
// The integer digits of a value as the C library prints them exactly.
std::string integer_digits(double v) {
  // "%.0f" prints every integer digit of the binary value, giving the exact reference for huge F
  // output.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}
// Pads on the left to width w; s must not be longer than w.
std::string right(const std::string& s, size_t w) { return std::string(w - s.size(), ' ') + s; }
}  // namespace

// Formats at the limits are accepted, one step beyond is refused with the
// reason named.
TEST(Format, LimitsOfOneFormat) {
  // Groups nested inside the outer parentheses.
  const auto nested = [](int n) { return "(" + repeated("(", n) + "I1" + repeated(")", n) + ")"; };
  // The inner group count n is the depth checked: 100 is accepted and 101 is refused.
  const std::string nested_100 = nested(100), nested_101 = nested(101);
  const struct {
    std::string format;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"(E1000.990)", nullptr},
      {"(E1001.5)", "field width 1001 is beyond the limit of 1000"},
      {"(F1000.1000)", nullptr},
      {"(F20.1001)", "number of decimals 1001"},
      {"(I10.1001)", "number of decimals 1001"},
      {"(ES30.5E1000)", nullptr},
      {"(ES30.5E1001)", "exponent width 1001"},
      {"(A1000)", nullptr},
      {"(A1001)", "field width 1001"},
      {"(1000X)", nullptr},
      {"(1001X)", "skip count 1001"},
      {"(1000PF8.3)", nullptr},
      {"(-1000PE8.3)", nullptr},
      {"(1001PF8.3)", "scale factor 1001"},
      {"(-1001PF8.3)", "scale factor 1001"},
      {nested_100, nullptr},
      {nested_101, "group nesting depth 101"},
      {"(10000(I1))", nullptr},
      {"(10001(I1))", "more than 10000 edits"},
      {"(100(10(10(I1))))", nullptr},
      {"(100000(100000(1X)))", "more than 10000 edits"},
      {"(2(5000(1X)),I1)", "more than 10000 edits"},
      {"(1000(A1000))", nullptr},
      {"(999(A1000),A1001)", "field width 1001"},
      {"(1000(A1000),1X)", "more than 1000000 characters"},
      {"(1000(F1000.2))", nullptr},
      {"(3000(F0.2))", nullptr},  // F0.d counts as the widest value it can show
      {"(4000(F0.2))", "more than 1000000 characters"},
  };
  // Edit limit examples: 100×10×10 single edits make exactly 10000 and pass, while 2×5000 plus one
  // I1 makes 10001 and fails. Character limit examples: 1000 A1000 fields make exactly 1000000 and
  // pass, and one extra 1X fails.
  for (const auto& c : cases) {
    if (!c.refusal) {
      EXPECT_NO_THROW(Format::parse(c.format)) << c.format;
      continue;
    }
    try {
      Format::parse(c.format);
      ADD_FAILURE() << c.format << " accepted";
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      // Only the first 40 characters of the format are looked for in the message, which covers the
      // long nested formats.
      EXPECT_NE(std::string(e.what()).find(c.format.substr(0, 40)), std::string::npos) << e.what();
    }
  }
}

// Wide fields, many decimals and large scale factors are written exactly:
// no exponent cut off, no product of the scale overflowing.
TEST(Format, WideFieldsAndLargeScaleFactorsAreExact) {
  // 1.5e-5 shows as 0.15E-04 in E and D form and as 1.5E-05 in ES form; parsing the text back with
  // strtod must yield the same double, so no digit is lost.
  for (const char* format : {"(E600.520)", "(E1000.990)", "(ES1000.990)", "(D1000.990)"}) {
    const std::string text = fmt(format, {1.5e-5});
    ASSERT_EQ(text.size(), format[1] == 'E' && format[2] == '6' ? 600u : 1000u) << format;
    EXPECT_EQ(text.substr(text.size() - 4), format[1] == 'E' && format[2] == 'S' ? "E-05" : (format[1] == 'D' ? "D-04" : "E-04"))
        << format;
    std::string number = text;
    if (number.find('D') != std::string::npos) number[number.find('D')] = 'E';
    EXPECT_EQ(std::strtod(number.c_str(), nullptr), 1.5e-5) << format;
  }
  // A scale factor beyond the field gives stars, never an exception.
  EXPECT_EQ(fmt("(600PE9.600)", {1.5e-5}), "*********");
  EXPECT_EQ(fmt("(1000PE12.5)", {1.5}), "************");
  EXPECT_EQ(fmt("(-1000PE12.5)", {1.5}), "************");
  // F with a scale factor moves the decimal point of the exact value.
  EXPECT_EQ(fmt("(990PF1000.1)", {1.5}), right("15" + std::string(989, '0') + ".0", 1000));
  EXPECT_EQ(fmt("(10PF1000.0)", {1e300}), right(integer_digits(1e300) + std::string(10, '0') + ".", 1000));
  EXPECT_EQ(fmt("(2PF400.1)", {-1e300}), right("-" + integer_digits(1e300) + "00.0", 400));
  // -3P divides by 1000, so 1234.5 prints as 1.234500.
  EXPECT_EQ(fmt("(-3PF10.6)", {1234.5}), "  1.234500");
  EXPECT_EQ(fmt("(-5PF8.2)", {123456.0}), "    1.23");
  // 99999 scaled by -5P is 0.99999, which rounds up to 1.00.
  EXPECT_EQ(fmt("(-5PF8.2)", {99999.0}), "    1.00");
  // The scaled value 1e-700 is far below the double range, yet the result is an exact 0.00 and not
  // an error.
  EXPECT_EQ(fmt("(-1000PF8.2)", {1e300}), "    0.00");
  EXPECT_EQ(fmt("(1PF8.1)", {0.25}), "     2.5");
  // Ties of the exact scaled value go to even: 0.05 and 0.15.
  EXPECT_EQ(fmt("(-1PF8.1)", {0.5}), "     0.0");
  EXPECT_EQ(fmt("(-1PF8.1)", {1.5}), "     0.2");
  EXPECT_EQ(fmt("(-1PF8.1)", {0.75}), "     0.1");
  EXPECT_EQ(fmt("(1PF8.0)", {0.25}), "      2.");
  EXPECT_EQ(fmt("(1000PF5.1)", {1.0}), "*****");
  // Many decimals of F are exact digits of the binary value.
  const std::string f = fmt("(F1000.990)", {0.1});
  EXPECT_EQ(f.substr(0, 8), std::string(8, ' '));
  EXPECT_EQ(f.substr(8, 20), "0.100000000000000005");
  EXPECT_EQ(std::strtod(f.c_str(), nullptr), 0.1);
}

// Whatever stops a write reaches the caller as a FormatError naming the format.
TEST(Format, WriteFailuresAreFormatErrorsNamingTheFormat) {
  const struct {
    const char* format;
    FormatArg item;
  } cases[] = {{"(I5)", std::string("x")}, {"(F8.3)", std::string("x")}, {"(A4)", 1.5}, {"(L2)", std::string("t")}};
  for (const auto& c : cases) {
    try {
      fmt(c.format, {c.item});
      ADD_FAILURE() << c.format;
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.format), std::string::npos) << e.what();
    }
  }
}

TEST(Format, ListDirected) {
  // A double takes 26 columns with 17 significant digits. Values written without an exponent keep
  // 5 trailing blanks where the exponent would go, so fixed and exponent forms line up.
  EXPECT_EQ(list_item(1.5), "   1.5000000000000000     ");
  EXPECT_EQ(list_item(0.5), "  0.50000000000000000     ");
  EXPECT_EQ(list_item(1e-5), "   1.0000000000000001E-005");
  EXPECT_EQ(list_item(1e100), "   1.0000000000000000E+100");
  EXPECT_EQ(list_item(-2.0), "  -2.0000000000000000     ");
  EXPECT_EQ(list_item(0.0), "   0.0000000000000000     ");
  // An integer is right-aligned in 12 columns.
  EXPECT_EQ(list_item(7), "           7");
  // free_form writes the same digits without padding, switching to a three-digit exponent for
  // large values.
  EXPECT_EQ(free_form(123456.0), "123456.00000000000");
  EXPECT_EQ(free_form(1e20), "1.0000000000000000E+020");
}
