/*
 * Tests how job parameters are found in the registration and shown in their registered formats.
 * indexformat locates the first registered place of a parameter, and display_parameter_value
 * renders one value. comparetwoparametersets calls two sets of free values equal when every value
 * displays alike, and parameterlimitcheck corrects free values outside their limits and reports
 * them. The table cases run on parameterised fixtures derived from Display, which inherits the
 * stream capture, so messages and fatal stops can be checked.
 */
#include "framework/parameter_display.h"

#include <gtest/gtest.h>

#include "fc_test_support.h"

using namespace velor;
using namespace velor::test;

namespace {

// Common base for the plain and the parameterised suites, with capture of streams and fatal stops.
class Display : public Captured {};

TEST_F(Display, IndexFormatFindsTheFirstRegistration) {
  set_job_parameters({{"A[[1]]"}, {"B[[1]]"}, {"VELOROutputLSRAdjustementName1"}});
  // File 1 is searched before file 2, so A[[1]] is found at (1,3,1) and not at (2,3,2). The
  // registered name "  B[[1]]" still matches B[[1]] despite its leading blanks.
  set_registration(2, 3, 2,
                   {{2, 3, 2, "A[[1]]", "(F8.3)"},
                    {1, 2, 1, "  B[[1]]", "(I5)"},
                    {1, 3, 1, "A[[1]]", "(i3)"},
                    {2, 1, 1, "VELOROutputLSRAdjustementName1", "(I4)"}});
  const RegisteredPlace a = indexformat(1);
  EXPECT_EQ(a.file, 1);
  EXPECT_EQ(a.line, 3);
  EXPECT_EQ(a.position, 1);
  EXPECT_EQ(a.intformat, 1) << "a lower-case i marks an integer format too";
  int intformat = -1, f = -1, i = -1, j = -1;
  // The four-reference form hands back the same place in the order integer flag, file, line,
  // position.
  indexformat(intformat, f, i, j, 2);
  EXPECT_EQ(std::vector<int>({intformat, f, i, j}), std::vector<int>({1, 1, 2, 1}));
  // This parameter is registered at (2,1,1), yet the result is all zeros.
  indexformat(intformat, f, i, j, 3);
  EXPECT_EQ(std::vector<int>({intformat, f, i, j}), std::vector<int>({0, 0, 0, 0}))
      << "output shifts are formatted with element (0,0,0)";
}

// With no registration carrying "lost", indexformat writes an error block to the log that lists
// every registered position, and then stops. "Program aborted!" reaches the log only.
TEST_F(Display, AnUnregisteredParameterStopsWithTheList) {
  set_job_parameters({{"A[[1]]"}, {"lost"}});
  set_registration(1, 1, 1, {{1, 1, 1, "A[[1]]", "(F8.3)"}});
  EXPECT_THROW(indexformat(2), FatalError);
  EXPECT_NE(log.str().find("           Error in subroutine IndexFormat:\n"), std::string::npos);
  EXPECT_NE(log.str().find("             Can not determine indices for parameter lost\n"
                           "             with index listindex =     2\n\n"),
            std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("NumInputFile, i, j, parameter:     1,     1,     1, A[[1]]"), std::string::npos);
  EXPECT_NE(log.str().find("           Program aborted!\n"), std::string::npos);
  EXPECT_EQ(out.str().find("Program aborted!"), std::string::npos);
  EXPECT_NE(out.str().find("\n \n"), std::string::npos) << "empty lines become one blank on screen";
}

// shown is the exact text display_parameter_value must return. PrintTo labels a failing case by
// its format and value.
struct ShownCase {
  const char* format;
  double value;
  const char* shown;
  friend void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.format << " " << c.value; }
};

class DisplayRule : public Display, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(DisplayRule, ShowsTheValueInItsFormat) {
  const ShownCase& c = GetParam();
  register_free_parameters({{"P[[1]]", c.format}});
  EXPECT_EQ(display_parameter_value(c.value, 1), c.shown);
}

// F8.3 rounds 1.23449 to 1.234, and I5 cuts toward zero. An integer too wide for I5 widens the
// field, but 1e12 under I5, like a real that overflows F5.1 or F6.2, switches to the long free
// form. ES25.15E3 shows 1e-120 with its three-digit exponent.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplayRule,
    ::testing::Values(ShownCase{"(F8.3)", 1.23449, "   1.234"},
                      ShownCase{"(I5)", 7.9, "    7"},
                      ShownCase{"(I5)", -3.7, "   -3"},
                      ShownCase{"(I5)", 123456.0, "      123456"},
                      ShownCase{"(F5.1)", 123456.0, "   123456.00000000000     "},
                      ShownCase{"(F6.2)", 1.0e5, "   100000.00000000000     "},
                      ShownCase{"(ES25.15E3)", 1.0e-120, "   1.000000000000000E-120"},
                      ShownCase{"(I5)", 1.0e12, "   1000000000000.0000     "}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct CompareCase {
  const char* format;
  double a;
  double b;
  int equal;
  friend void PrintTo(const CompareCase& c, std::ostream* os) {
    *os << c.format << " " << c.a << " " << c.b;
  }
};

class Compare : public Display, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(Compare, SetsAreEqualWhenTheyDisplayAlike) {
  const CompareCase& c = GetParam();
  // The parameter under test sits between a fixed and a free one that agree.
  set_job_parameters({{"fixed", "nUMnUMnUMnUM", 0, 0}, {"P[[1]]"}, {"Q[[1]]"}});
  set_registration(1, 1, 3, {{1, 1, 1, "fixed", "(F8.3)"}, {1, 1, 2, "P[[1]]", c.format},
                             {1, 1, 3, "Q[[1]]", "(F8.3)"}});
  // ia marks the fixed first position with 0, so s1 and s2 hold only the free values of P and Q,
  // in that order.
  const std::vector<int> ia{0, 1, 1};
  const std::vector<double> s1{c.a, 2.0}, s2{c.b, 2.0};
  int equal = -1;
  // 3 is the length of the job's list and 2 the number of free values given in s1 and s2.
  comparetwoparametersets(equal, 3, 2, ia, s1, s2);
  EXPECT_EQ(equal, c.equal);
}

// The sets are equal exactly when the shown texts agree. 1.23401 and 1.23449 both show 1.234,
// while 1.2344 and 1.2346 show 1.234 and 1.235. Under I5, 7.2 and 7.9 both give 7, and -0.5 and
// 0.4 both give 0, but 7.9 and 8.0 differ. The free form of an overflowing F5.1 has enough digits
// to tell 123456.0 from 123456.01.
INSTANTIATE_TEST_SUITE_P(Table, Compare,
                         ::testing::Values(CompareCase{"(F8.3)", 1.23401, 1.23449, 1},
                                           CompareCase{"(F8.3)", 1.2344, 1.2346, 0},
                                           CompareCase{"(I5)", 7.2, 7.9, 1},
                                           CompareCase{"(I5)", -0.5, 0.4, 1},
                                           CompareCase{"(I5)", 7.9, 8.0, 0},
                                           CompareCase{"(F5.1)", 123456.0, 123456.0, 1},
                                           CompareCase{"(F5.1)", 123456.0, 123456.01, 0},
                                           CompareCase{"(ES10.3)", 1.0e-5, 1.00001e-5, 1}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(Display, NoFreeParametersAreAlwaysEqual) {
  set_job_parameters({{"fixed", "nUMnUMnUMnUM", 0, 0}});
  set_registration(1, 1, 1, {{1, 1, 1, "fixed", "(F8.3)"}});
  int equal = -1;
  // Empty sets with no free values leave nothing to differ, so the result is equal.
  comparetwoparametersets(equal, 1, 0, std::vector<int>{0}, {}, {});
  EXPECT_EQ(equal, 1);
}

struct LimitCase {
  // corrected is the value expected in place after the check, and out the expected flag.
  double lower, upper, value, corrected;
  int out;
  friend void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << "[" << c.lower << "," << c.upper << "] " << c.value;
  }
};

class LimitCheck : public Display, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitCheck, CorrectsFreeValuesOutsideTheirLimits) {
  const LimitCase& c = GetParam();
  // T is the only parameter. Its fit flag of 1 makes it free, and its limits come from the case.
  set_job_parameters({{"T", "nUMnUMnUMnUM", 0, 1, c.lower, c.upper}});
  std::vector<double> values{c.value};
  int outflag = -1;
  parameterlimitcheck(outflag, 1, values);
  EXPECT_EQ(outflag, c.out);
  EXPECT_EQ(values[0], c.corrected);
}

// With a lower limit of 0, a negative value becomes its magnitude, -3 giving 3. A value still
// above the upper limit then takes that limit, as -50 becomes 10. With a lower limit of 1, -3
// simply takes 1, and values lying on a limit raise no flag.
INSTANTIATE_TEST_SUITE_P(Table, LimitCheck,
                         ::testing::Values(LimitCase{0, 10, -3, 3, 1},     // reflected at 0
                                           LimitCase{0, 10, -50, 10, 1},   // reflection beyond the top
                                           LimitCase{0, 2, -3, 2, 1},      // likewise
                                           LimitCase{1, 10, -3, 1, 1},     // takes the lower limit
                                           LimitCase{1, 10, 12, 10, 1},    // takes the upper limit
                                           LimitCase{1, 10, 10, 10, 0},    // limits are inside
                                           LimitCase{1, 10, 1, 1, 0}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Each correction writes the warning, with the name trimmed of blanks, to both the parameter log
// and the fit's log. The fixed parameter's 99 lies outside [0,1] but is neither changed nor
// reported.
TEST_F(Display, LimitMessagesGoToScreenAndBothLogs) {
  std::ostringstream paramlog;
  functioncalling.parameterlog = &paramlog;
  set_job_parameters({{"  T[[1]] ", "nUMnUMnUMnUM", 0, 1, 0, 10}, {"fixed", "nUMnUMnUMnUM", 0, 0, 0, 1}});
  const std::string warning =
      "           WARNING:  parameter T[[1]]( =     -3.00000000) out of range [   0.00000,  10.00000].\n";
  std::vector<double> values{-3, 99};
  int outflag = 0;
  parameterlimitcheck(outflag, 2, values);
  EXPECT_EQ(values, std::vector<double>({3, 99})) << "a fixed parameter is left alone";
  EXPECT_EQ(paramlog.str(), warning);
  EXPECT_EQ(log.str(), warning);
  EXPECT_EQ(out.str(), "") << "nothing on screen without the print flag";

  variables.printflag = 1;
  values = {-3, 99};
  parameterlimitcheck(outflag, 2, values);
  // With printflag set, the screen gets the warning plus a line giving the corrected value 3.
  EXPECT_EQ(out.str(), warning + "                     parameter T[[1]] corrected to         3.0000000000\n");
  // The parameter log points at a local stream, so it is cleared before that stream goes out of
  // scope.
  functioncalling.parameterlog = nullptr;
}

}  // namespace
