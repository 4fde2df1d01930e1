// The shared iteration report: parameter text, iteration blocks, stop
// notices and the fixed lines, byte for byte.
#include "algorithms/iteration_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fc_test_support.h"
#include "framework/model_input.h"
#include "support/format.h"
#include "support/text.h"

namespace velor {
namespace {

using test::Registered;

std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

struct Report : test::Captured {
  void SetUp() override {
    test::Captured::SetUp();
    functioncalling.parameterlog = &plog;
  }
  void TearDown() override {
    functioncalling.parameterlog = nullptr;
    test::Captured::TearDown();
  }
  // Parameters p1..pn free (fixed where `fixed` says), one per position on
  // line 1 of input file 1, each with its format.
  Array<int, 1> register_parameters(const std::vector<std::string>& formats, const std::vector<int>& fixed = {}) {
    std::vector<test::JobParameter> params;
    std::vector<Registered> regs;
    for (size_t k = 0; k < formats.size(); ++k) {
      const std::string name = "p" + std::to_string(k + 1);
      params.push_back({name});
      regs.emplace_back(1, 1, static_cast<int>(k + 1), name, formats[k], name + "=");
    }
    for (int f : fixed) params[static_cast<size_t>(f - 1)].fitflag = 0.0;
    test::set_job_parameters(params);
    test::set_registration(1, 1, static_cast<int>(formats.size()), regs);
    functioncalling.fitfktinput(1) = "models/in.dat";
    // A parameter counts as free in the returned mask where row 2 of paramset, as filled by
    // set_job_parameters, holds 1.0; a fixed parameter, given fitflag 0.0, gets 0.
    Array<int, 1> ia(static_cast<int>(formats.size()));
    for (size_t k = 0; k < formats.size(); ++k) ia(static_cast<int>(k + 1)) = variables.paramset(2, static_cast<int>(k + 1)) == 1.0;
    return ia;
  }
  std::ostringstream plog;
};

TEST_F(Report, ParameterText) {
  // The fifth parameter is fixed, so each case passes four values. 2.7 and -2.7 under I5 give 2
  // and -2; 1.25 under F6.1 gives 1.2; each value is trimmed and joined with ",  ".
  const Array<int, 1> ia = register_parameters({"(I5)", "(I5)", "(F6.1)", "(ES12.4)", "(F8.3)"}, {5});
  struct Case {
    std::vector<double> values;
    std::string expected;
  };
  const std::vector<Case> cases{
      {{2.7, -2.7, 1.25, 3.0}, "2,  -2,  1.2,  3.0000E+00"},
      // Too wide for F6.1: free form instead of asterisks.
      {{0, 0, 12345.6, 0}, "0,  0,  " + trim(free_form(12345.6)) + ",  0.0000E+00"},
  };
  for (const Case& c : cases) EXPECT_EQ(buildparametertext(c.values, ia), c.expected);
  // No free parameter: an empty text.
  Array<int, 1> none(5);
  // An empty value list yields an empty text.
  EXPECT_EQ(buildparametertext(std::vector<double>{}, none), "");
}

TEST_F(Report, ParameterTextIsCutAtItsWidth) {
  // Four hundred ES23.15 values joined by ",  " run well past 5196 characters, so the default cut
  // ends partway through a value.
  const std::vector<std::string> formats(400, "(ES23.15)");
  const Array<int, 1> ia = register_parameters(formats);
  std::vector<double> values(400);
  std::string joined;
  for (int k = 0; k < 400; ++k) {
    values[static_cast<size_t>(k)] = 1.0 + k;
    joined += std::string(k ? ",  " : "") + trim(fmt_es(1.0 + k, 23, 15));
  }
  const std::string text = buildparametertext(values, ia);
  ASSERT_GT(joined.size(), 5196u);
  EXPECT_EQ(text, joined.substr(0, 5196));
  // The other cut ends with the last whole value that fits.
  const std::string whole = build_parameter_text(values, ia, 5196, TextCut::WholeValues);
  EXPECT_EQ(whole, joined.substr(0, whole.size()));
  EXPECT_EQ(joined.substr(whole.size(), 3), ",  ");
  EXPECT_LE(whole.size(), 5196u);
  // A cut that ends on the separator's blanks: the next value joins the
  // trimmed text again and is cut at once, leaving its comma.
  const std::string first = trim(fmt_es(1.0, 23, 15));
  EXPECT_EQ(build_parameter_text(values, ia, first.size() + 2, TextCut::AtWidth), first + ",,");
}

TEST_F(Report, IterationReport) {
  const Array<int, 1> ia = register_parameters({"(I5)", "(F6.1)"});
  const std::vector<double> a{2.7, 1.25};
  const std::string text = buildparametertext(a, ia);
  ASSERT_EQ(text, "2,  1.2");
  std::ostringstream input;
  // The parameter-log block must embed the input file exactly as writeparameter renders it for
  // these values. The expected text is therefore taken from the writer's own output rather than
  // written out by hand.
  writeparameter(input, 1, 1, std::vector<double>{0.0}, 2, a, 1);
  // The progress line is 11 blanks, the iteration right-aligned in a 10-wide field, chi^2 in
  // 21-digit exponent form, the temperature (0.25), and then the parameter text.
  const std::string line = blanks(11) + "    100000" + blanks(5) + "1.500000000000000E+00" + blanks(4) +
                           "2.5000000000E-01" + blanks(5) + text + "\n";
  // The dash rule is 123 characters long. The line below it is one "-" followed by 61 pairs " -",
  // which is also 123 characters.
  const std::string values_block = "  \n  \nParameters: " + text + "\n" + std::string(123, '-') + "\n  \n-" +
                                   [] {
                                     std::string r;
                                     for (int k = 0; k < 61; ++k) r += " -";
                                     return r;
                                   }() +
                                   "\n";
  struct Case {
    bool print;
    int inputfiles;
    ReportLabel label;
  };
  // The first case prints, has one input file and uses the Temp label. The second is silent, has
  // no input files and uses temptr. This checks that the screen line follows printflag while the
  // fit log always gets it.
  for (const Case& c : std::vector<Case>{{true, 1, ReportLabel::Temp}, {false, 0, ReportLabel::Temptr}}) {
    SCOPED_TRACE(c.inputfiles);
    variables.printflag = c.print;
    variables.numberinputfiles = c.inputfiles;
    variables.maxcolx = 1;
    out.str("");
    log.str("");
    plog.str("");
    writeiterationreport(100000, 1.5, 0.25, c.label, text, a);
    EXPECT_EQ(out.str(), c.print ? line : "");
    EXPECT_EQ(log.str(), line);
    // 100000 does not fit the header's five-wide iteration field, so it shows as *****.
    const std::string header = std::string("Iteration: *****,  chi^2 = ") + blanks(4) + "1.500000000000000E+00" +
                               (c.label == ReportLabel::Temp ? ",   Temp = " : ",   temptr = ") + blanks(4) +
                               "2.5000000000E-01\n";
    std::string files;
    // The input-file section appears only when numberinputfiles is 1. It quotes the name stored in
    // fitfktinput(1) and wraps the rendered input between the start and end markers.
    if (c.inputfiles == 1)
      files = "Input-File     1:  , file: models/in.dat\n  \n-start_input-file" + std::string(106, '-') + "\n" +
              input.str() + "-end_input-file" + std::string(108, '-') + "\n";
    EXPECT_EQ(plog.str(), "  \n  \n" + std::string(123, '*') + "\n" + header + values_block + files);
  }
}

TEST_F(Report, StopNoticesAndFixedLines) {
  variables.printflag = 1;
  struct Case {
    StopKind kind;
    double v1, v2;
    std::string message;
  };
  // A Chi2 stop reports v1 against the limit v2. The reheating and iteration stops report v1 as a
  // count in a four-wide field.
  const std::vector<Case> cases{
      {StopKind::Chi2, 0.5, 1.0,
       blanks(11) + "Iteration stopped. chi^2 (=5.000000000000000E-01) dropped below limit = 1.000000000000000E+00"},
      {StopKind::Reheating, 3, 0, blanks(11) + "Iteration stopped. Number of reheating phases is equal to    3."},
      {StopKind::Iterations, 250, 0,
       blanks(11) + "Iteration stopped. Number of iterations is equal to max. number of iterations =    250"},
  };
  for (const Case& c : cases) {
    out.str("");
    log.str("");
    plog.str("");
    writestopnotice(c.kind, c.v1, c.v2);
    // Every notice puts a 123-character '=' rule in the parameter log. The screen line is preceded
    // by a 111-blank line, and the fit-log line by "  ".
    EXPECT_EQ(plog.str(), "  \n" + std::string(123, '=') + "\n  \n");
    EXPECT_EQ(out.str(), blanks(111) + "\n" + c.message + "\n");
    EXPECT_EQ(log.str(), "  \n" + c.message + "\n");
  }
  out.str("");
  log.str("");
  write_column_header();
  const std::string header = blanks(11) + "Iteration:" + blanks(20) + "chi^2:" + blanks(8) + "Temperature:" +
                             blanks(5) + "Parameter:\n";
  EXPECT_EQ(out.str(), header);
  EXPECT_EQ(log.str(), header);
  out.str("");
  clear_progress_line();
  write_reheating_line();
  // clear_progress_line overwrites the line with 120 blanks between carriage returns. The
  // reheating text then ends with "\r" so that the next output overwrites it.
  EXPECT_EQ(out.str(), "\r" + blanks(120) + "\r\r" + blanks(11) + "Heat again.\r");
  out.str("");
  // With printflag 0, none of these four calls writes to the screen, including the one-argument
  // stop notice.
  variables.printflag = 0;
  clear_progress_line();
  write_reheating_line();
  write_column_header();
  writestopnotice(StopKind::Reheating, 1);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace velor
