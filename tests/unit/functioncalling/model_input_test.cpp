/*
 * Checks how writeparameter turns a vector of parameter values into the text of model input file
 * 1. Each test fills the job's list and the registration tables in memory with the shared helpers,
 * then compares the returned text with the expected layout. The cases cover leading and trailing
 * texts, hidden and missing lines, special x-value names, text parameters and overflow into free
 * form. Warnings and fatal stops are seen through the streams of the Captured fixture, and
 * determineparametervalue, the name lookup, is also checked on its own.
 */
#include "framework/model_input.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fc_test_support.h"
#include "support/text.h"

using namespace velor;
using namespace velor::test;

namespace {

class ModelInput : public Captured {
 protected:
  // Writes input file 1 for the vector `a` (one value per job parameter).
  std::string write(const std::vector<double>& a, int xvalueflag = 1,
                    const std::vector<double>& x = {0.0}) {
    // Both counts passed to writeparameter come from the vector sizes, so a holds one value per
    // job parameter and x one entry per x value.
    std::ostringstream s;
    writeparameter(s, xvalueflag, static_cast<int>(x.size()), x, static_cast<int>(a.size()), a, 1);
    return s.str();
  }
  // lengthexpdata is indexed from 1, so entry f of points becomes observation file f+1.
  void observation_files(const std::vector<int>& points) {
    variables.numberexpfiles = static_cast<int>(points.size());
    variables.lengthexpdata.allocate(variables.numberexpfiles);
    for (size_t f = 0; f < points.size(); ++f) variables.lengthexpdata(static_cast<int>(f) + 1) = points[f];
  }
};

TEST_F(ModelInput, WritesTheRegisteredLine) {
  set_job_parameters({{"T[[1]]"}, {"N[[1]]"}});
  set_registration(1, 1, 2,
                   {{1, 1, 1, "T[[1]]", "(F8.3)", "T = ", ", "}, {1, 1, 2, "N[[1]]", "(I3)", "n = "}});
  // F8.3 right-adjusts 12.500 in eight places after "T = ". I3 cuts 7.9 to 7 and -2.5 to -2 rather
  // than rounding them, and the line ends with a blank before the newline.
  EXPECT_EQ(write({12.5, 7.9}), "T =   12.500, n =   7 \n");
  EXPECT_EQ(write({12.5, -2.5}), "T =   12.500, n =  -2 \n");
}

TEST_F(ModelInput, LinesHiddenAndMissing) {
  set_job_parameters({{"A[[1]]"}, {"B[[1]]"}});
  // Registered lines 1 and 3 only; line 3 has its single position hidden.
  set_registration(1, 3, 1,
                   {{1, 1, 1, "A[[1]]", "(F4.1)", "a="}, {1, 3, 1, "B[[1]]", "(F4.1)", "b=", "", false}});
  // Three lines are allocated, yet the expected text holds only the visible line and one line with
  // a single blank.
  EXPECT_EQ(write({1.0, 2.0}), "a= 1.0 \n \n");
}

TEST_F(ModelInput, SpecialNamesAndTextParameters) {
  observation_files({100, 250});
  set_job_parameters({{"label[[1]]", "  ring model  "}, {"free[[1]]"}, {"dup"}, {"dup", "second"}});
  set_registration(1, 6, 2,
                   {{1, 1, 1, "NumberXValueAll", "", "all: "},
                    {1, 1, 2, "NumberXValue1[[1]]", "(I6)", " x: "},
                    {1, 2, 1, "label[[1]]", "(F8.3)", "<", ">"},
                    {1, 3, 1, "[[]]", "", "# only the frame", "!"},
                    {1, 3, 2, "[[comment]][[1]]", "(F8.3)", "[", "]"},
                    {1, 4, 1, "dup", "(F8.3)", "d="},
                    {1, 5, 1, "free[[1]]", "(ES10.3)"}});
  // NumberXValueAll joins the point counts 100 and 250 of both observation files, and
  // NumberXValue1[[1]] shows the passed x value 350 in I6. The text parameter keeps its leading
  // blanks but loses its trailing ones. [[]] writes only its frame, and "dup" shows the value text
  // of its later entry.
  const std::string expected =
      "all: 100, 250 x:    350 \n"
      "<  ring model> \n"
      "# only the frame![] \n"
      "d=second \n"
      " 2.500E+00 \n";
  EXPECT_EQ(write({0.0, 2.5, 0.0, 0.0}, 1, {350.0}), expected);
  // Without x values the x-value positions vanish with their texts.
  EXPECT_EQ(write({0.0, 2.5, 0.0, 0.0}, 0), " \n<  ring model> \n# only the frame![] \nd=second \n 2.500E+00 \n");
}

// I2 widens to show 345 whole instead of switching form, so only big warns: one warning for each
// of the two writes, two in all.
TEST_F(ModelInput, OverflowIsWrittenInFreeFormWithOneWarning) {
  set_job_parameters({{"big[[1]]"}, {"count[[1]]"}});
  set_registration(1, 1, 2, {{1, 1, 1, "big[[1]]", "(F5.1)", "b="}, {1, 1, 2, "count[[1]]", "(I2)", " c="}});
  EXPECT_EQ(write({123456.0, 345.9}), "b=123456.00000000000 c=345 \n");
  EXPECT_EQ(write({654321.0, 7.0}), "b=654321.00000000000 c= 7 \n");
  const std::string warnings = err.str();
  EXPECT_EQ(count_substring(warnings, "WARNING in subroutine WriteParameter:"), 2u) << warnings;
  EXPECT_NE(warnings.find("parameter big[[1]] does not fit its format (F5.1)"), std::string::npos);
  EXPECT_EQ(log.str(), warnings) << "the warning also goes to the fit's log";
  // A value that fits leaves no asterisk anywhere in the line.
  EXPECT_EQ(write({1.0, 1.0}).find('*'), std::string::npos);
}

// Registered formats at the edges of the formatter: a wide field keeps its
// exponent; a scale factor that leaves no room, or an edit of the wrong kind,
// gives the free form with a warning, never an end by an exception.
TEST_F(ModelInput, WideAndUnfitFormatsAreWrittenRightOrInFreeForm) {
  set_job_parameters({{"wide[[1]]"}, {"scaled[[1]]"}, {"text[[1]]"}});
  set_registration(1, 1, 3,
                   {{1, 1, 1, "wide[[1]]", "(E600.520)", "w="},
                    {1, 1, 2, "scaled[[1]]", "(600PE9.600)", " s="},
                    {1, 1, 3, "text[[1]]", "(A5)", " t="}});
  const std::string line = write({1.5e-5, 2.5, 3.0});
  const size_t s_at = line.find(" s=");
  ASSERT_NE(s_at, std::string::npos) << line;
  // The offset 2 skips "w=": E600.520 fills exactly 600 places, keeps its E-04 exponent, and reads
  // back as the same double.
  const std::string wide = line.substr(2, s_at - 2);
  EXPECT_EQ(wide.size(), 600u);
  EXPECT_EQ(wide.substr(wide.size() - 4), "E-04");
  EXPECT_EQ(std::strtod(wide.c_str(), nullptr), 1.5e-5);
  // 600P leaves no room in nine places, and A5 is a character edit for a number. Both therefore
  // fall back to the free form with 16 digits, giving two warnings in this single write.
  EXPECT_EQ(line.substr(s_at), " s=2.5000000000000000 t=3.0000000000000000 \n");
  EXPECT_EQ(count_substring(err.str(), "WARNING in subroutine WriteParameter:"), 2u) << err.str();
}

// Without x values the unknown name is passed over. With them the lookup stops, and the report
// goes to the log and, indented, to standard output.
TEST_F(ModelInput, MissingNameStopsOnlyWithXValues) {
  set_job_parameters({{"A[[1]]"}});
  set_registration(1, 1, 2, {{1, 1, 1, "A[[1]]", "(F4.1)", "a="}, {1, 1, 2, "ghost[[1]]", "(F4.1)", "g="}});
  EXPECT_EQ(write({1.0}, 0), "a= 1.0 \n");
  EXPECT_THROW(write({1.0}, 1), FatalError);
  EXPECT_NE(log.str().find("Error in subroutine DetermineParameterValue:\n"
                           "  Can not find the parameter ghost[[1]]\n"),
            std::string::npos)
      << log.str();
  EXPECT_NE(out.str().find("   Can not find the parameter ghost[[1]]\n"), std::string::npos);
}

TEST_F(ModelInput, ANumericPositionNeedsAFormat) {
  set_job_parameters({{"A[[1]]"}});
  set_registration(1, 1, 1, {{1, 1, 1, "A[[1]]", "", "a="}});
  // An empty format on a numeric position is a fatal stop, not a free-form write.
  EXPECT_THROW(write({1.0}), FatalError);
  EXPECT_NE(err.str().find("no format is registered"), std::string::npos) << err.str();
}

TEST_F(ModelInput, DetermineParameterValue) {
  set_job_parameters({{" alpha "}, {"beta"}, {"alpha"}});
  int index = 0;
  std::string name = "   alpha  ";
  // The name is left-adjusted in place. The search yields the later of the equal entries, here
  // index 3, and -1 when nothing matches exactly, so "Beta" does not find "beta".
  determineparametervalue(index, name, 1);
  EXPECT_EQ(index, 3) << "the last equal entry wins";
  EXPECT_EQ(name, "alpha  ") << "left-adjusted in place";
  name = "Beta";
  determineparametervalue(index, name, 0);
  EXPECT_EQ(index, -1) << "case matters";
}

}  // namespace
