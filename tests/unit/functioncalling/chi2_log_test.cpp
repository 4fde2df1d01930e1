#include "framework/chi2_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "fc_test_support.h"
#include "framework/calculated_sets.h"
#include "support/process.h"

using namespace velor;
using namespace velor::test;

namespace {

struct LineCase {
  const char* format;
  double chi2;
  double value;
  const char* line;
  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.format << " " << c.value; }
};

class Chi2Line : public Captured, public ::testing::WithParamInterface<LineCase> {};

TEST_P(Chi2Line, ChiSquareThenTheFreeValues) {
  const LineCase& c = GetParam();
  set_job_parameters({{"fixed", "nUMnUMnUMnUM", 0, 0}, {"P[[1]]"}});
  set_registration(1, 1, 2, {{1, 1, 1, "fixed", "(F8.3)"}, {1, 1, 2, "P[[1]]", c.format}});
  EXPECT_EQ(chi2_log_line(c.chi2, std::vector<int>{0, 1}, std::vector<double>{c.value}), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Chi2Line,
    ::testing::Values(
        LineCase{"(I5)", 2.5, 12.9, "    2.500000000000000E+00  12"},
        LineCase{"(I5)", 2.5, -3.7, "    2.500000000000000E+00  -3"},
        LineCase{"(I5)", 2.5, 123456.0, "    2.500000000000000E+00  123456"},
        LineCase{"(F6.2)", 2.5, 1.0e5, "    2.500000000000000E+00  100000.00000000000"},
        LineCase{"(F8.3)", 1.0e99, 1.5, "    1.000000000000000E+99  1.500"},
        LineCase{"(F8.3)", 1.0e-120, 0.0, "    1.000000000000000-120  0.000"},
        LineCase{"(F8.3)", -0.125, -0.5, "   -1.250000000000000E-01  -0.500"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

class Chi2Log : public Captured {
 protected:
  void SetUp() override {
    Captured::SetUp();
    job = std::make_unique<TempJob>();
    // T (F8.3) and N (I3) are free, the parameter between them is fixed.
    set_job_parameters({{"T[[1]]"}, {"fixed", "nUMnUMnUMnUM", 0, 0}, {"N[[1]]"}});
    set_registration(1, 1, 3,
                     {{1, 1, 1, "T[[1]]", "(F8.3)"}, {1, 1, 2, "fixed", "(F8.3)"},
                      {1, 1, 3, "N[[1]]", "(I3)"}});
    ASSERT_TRUE(functioncalling.chi2log.open(path()));
  }
  void TearDown() override {
    functioncalling.chi2log.close();
    job.reset();
    Captured::TearDown();
  }
  std::filesystem::path path() const { return job->file("fit.log.chi2"); }
  void log_set(double chi2, double t, double n) {
    write_chi2_log_line(chi2, ia, std::vector<double>{t, n});
  }
  std::string contents() {
    functioncalling.chi2log.flush();
    return read_file(path());
  }
  void sort() { sortchi2file(2, 3, ia, std::vector<double>{0, 0, 0}); }
  const std::vector<int> ia{1, 0, 1};
  std::unique_ptr<TempJob> job;
};

TEST_F(Chi2Log, LinesAreAppendedAndCounted) {
  log_set(4.0, 1.25, 3.9);
  log_set(1.0e99, -2.0, 12);
  EXPECT_EQ(variables.numberlineschi2, 2);
  EXPECT_EQ(contents(),
            "    4.000000000000000E+00  1.250  3\n"
            "    1.000000000000000E+99  -2.000  12\n");
}

TEST_F(Chi2Log, SortedLogMatchesTheGoldenFile) {
  log_set(5.0, 1.00001, 3.7);
  log_set(2.0, 2.5, 4);
  log_set(5.0, 1.00002, 3.2);  // shows like the first line: dropped
  log_set(5.0, 9.0, 3);        // same chi-square, other values: kept
  log_set(1.0e99, 123456.0, 1);  // too wide for F8.3: free form
  log_set(2.0, 2.5, 4.9);      // shows like the second line: dropped
  log_set(3.0, 2.5, 4);        // same values, other chi-square: kept
  for (int k = 0; k < 3; ++k) log_set(3.0, 2.5001, 4.5);  // repeats: dropped
  const size_t before = contents().size();
  sort();
  const std::string sorted = contents();
  EXPECT_EQ(sorted, read_file(std::filesystem::path(VELOR_SOURCE_DIR) /
                              "tests/unit/functioncalling/golden/sorted_chi2.txt"));
  EXPECT_LT(sorted.size(), before) << "the test needs a shorter result to show no old tail remains";
  // Lines written after the sort follow the sorted rows.
  log_set(7.0, 1.0, 1);
  EXPECT_EQ(contents(), sorted + "    7.000000000000000E+00  1.000  1\n");
}

// Chi-square values past 1e99 are written with three exponent digits and no
// letter; the sorter and the cache read them back like any other.
TEST_F(Chi2Log, ThreeDigitExponentsReadBack) {
  log_set(2.599999999999999e121, 1.5, 3);
  log_set(1.0e100, 2.5, 4);
  log_set(1.0e-120, 3.5, 5);
  log_set(-1.0e-300, 1.0e200, 6);  // the value overflows F8.3: free form
  log_set(1.0e99, 4.5, 7);
  EXPECT_NE(contents().find("    2.599999999999999+121  1.500  3\n"), std::string::npos) << contents();
  variables.currentnumberlinescalcreduction = 5;
  checkcalculatedparametersets(2, 1);
  const Array<double, 3>& t = variables.calculatedparametersets;
  const double chi2[] = {2.599999999999999e121, 1.0e100, 1.0e-120, -1.0e-300, 1.0e99};
  for (int l = 1; l <= 5; ++l) EXPECT_EQ(t(1, l, 1), chi2[l - 1]) << l;
  EXPECT_EQ(t(1, 4, 2), 1.0e200);
  sort();
  const std::string sorted = contents();
  const size_t a = sorted.find("-1.0000000000-300"), b = sorted.find("1.0000000000-120"),
               c = sorted.find("1.0000000000E+99"), d = sorted.find("1.0000000000+100"),
               e = sorted.find("2.6000000000+121");
  ASSERT_NE(e, std::string::npos) << sorted;
  EXPECT_TRUE(a < b && b < c && c < d && d < e) << sorted;
}

TEST_F(Chi2Log, AnEmptyLogGetsTheHeaderOnly) {
  variables.printflag = 1;
  sort();
  EXPECT_EQ(contents(), "    Nr.:               chi**2:     parameters:\n");
  EXPECT_NE(out.str().find("Sorting chi2-log file .. done!"), std::string::npos);
}

// A line without its nfit + 1 numbers stops the sorter and the cache naming
// the log, the line and what is missing; no value that a line never gave is
// taken as 0.
TEST_F(Chi2Log, AMalformedLineStopsTheSortAndTheCache) {
  struct Case {
    const char* line;
    const char* problem;
  } cases[] = {{"    1.0E+00  2.0", "end of file while reading value 3 of 3"},
               {"    1.0E+00  2.0,,3", "value 3 of 3 not given"},
               {"  ,1.0E+00  2.0  3", "value 1 of 3 not given"},
               {"    1.0E+00  2.0 /", "value 3 of 3 not given"},
               {"    1.0E+00  2*", "value 2 of 3 not given"},
               {"    1.0E+00  2.0  x", "cannot read \"x\" as a real number"}};
  const std::string where = "line 2 of the chi-square log " + path().string();
  for (const Case& c : cases) {
    for (const bool cache : {false, true}) {
      SCOPED_TRACE(std::string(c.line) + (cache ? " (cache)" : " (sort)"));
      ASSERT_TRUE(functioncalling.chi2log.open(path()));
      err.str("");
      log_set(4.0, 1.25, 3);
      functioncalling.chi2log.append(c.line);
      variables.currentnumberlinescalcreduction = 2;
      EXPECT_THROW(cache ? checkcalculatedparametersets(2, 1) : sort(), FatalError);
      EXPECT_NE(err.str().find(where), std::string::npos) << err.str();
      EXPECT_NE(err.str().find(std::string("does not hold 3 numbers (") + c.problem), std::string::npos)
          << err.str();
    }
  }
  // Values beyond those of the line and a slash after them are no fault.
  ASSERT_TRUE(functioncalling.chi2log.open(path()));
  functioncalling.chi2log.append("    4.0E+00  1.250  3 / 9");
  functioncalling.chi2log.append("    2.0E+00  2.500  4,,");
  sort();
  EXPECT_EQ(contents(),
            "    Nr.:               chi**2:     parameters:\n"
            "       1      2.0000000000E+00        2.500       4\n"
            "       2      4.0000000000E+00        1.250       3\n");
}

// Only a log that is a regular file (or a link to one) is read back and
// rewritten. Any other (a device, a FIFO the user streams the log through)
// gets each line once, as it is written: the cache takes no set from it, the
// sorter leaves it as written, and neither reads from it nor opens it again.
TEST_F(Chi2Log, ALogThatIsNoRegularFileGetsItsLinesOnceAndIsNeverReadBack) {
  const std::string raw =
      "    4.000000000000000E+00  1.250  3\n"
      "    5.000000000000000E+00  1.250  3\n"
      "    6.000000000000000E+00  1.250  3\n";
  // What a FIFO's reader got, or "" for a device.
  auto check = [&](const std::string& kind, const std::function<std::string()>& taken) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(functioncalling.chi2log.open(path()));
    EXPECT_FALSE(functioncalling.chi2log.can_read_back());
    err.str("");
    for (int k = 0; k < 3; ++k) log_set(4.0 + k, 1.25, 3);
    variables.currentnumberlinescalcreduction = 3;
    checkcalculatedparametersets(2, 1);
    EXPECT_EQ(variables.currentnumberlinescalcreduction, 0);
    EXPECT_EQ(variables.calculatedparametersets.size(), 0u);
    variables.printflag = 1;
    sort();
    variables.printflag = 0;
    EXPECT_NE(out.str().find("Sorting chi2-log file .. done!"), std::string::npos);
    log_set(7.0, 1.25, 3);  // lines after the sort still go out
    EXPECT_TRUE(functioncalling.chi2log.close());
    EXPECT_EQ(err.str(), "");
    const std::string got = taken();
    if (kind == "fifo") {
      EXPECT_EQ(got, raw + "    7.000000000000000E+00  1.250  3\n");
    }
  };
  for (const char* device : {"/dev/null", "/dev/zero"}) {
    std::filesystem::remove(path());
    std::filesystem::create_symlink(device, path());
    check(device, [] { return std::string(); });
  }
  std::filesystem::remove(path());
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  // The reader is there before the log is opened, so that opening it for
  // writing does not wait; the pipe holds every line until it is read.
  const int reader = ::open(path().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  check("fifo", [&] {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    ::close(reader);
    return got;
  });

  // A link to a regular file is a regular log: read back and sorted.
  std::filesystem::remove(path());
  const std::filesystem::path target = job->file("elsewhere.chi2");
  std::filesystem::create_symlink(target, path());
  ASSERT_TRUE(functioncalling.chi2log.open(path()));
  EXPECT_TRUE(functioncalling.chi2log.can_read_back());
  log_set(5.0, 1.25, 3);
  log_set(4.0, 2.5, 4);
  variables.currentnumberlinescalcreduction = 2;
  checkcalculatedparametersets(2, 1);
  EXPECT_EQ(variables.calculatedparametersets(1, 2, 1), 4.0);
  sort();
  EXPECT_EQ(read_file(target),
            "    Nr.:               chi**2:     parameters:\n"
            "       1      4.0000000000E+00        2.500       4\n"
            "       2      5.0000000000E+00        1.250       3\n");
}

// A FIFO whose reader has left refuses further lines, as a full disk does:
// with the programs' handling of SIGPIPE the write fails instead of ending
// the process, and the log's check names it.
TEST_F(Chi2Log, AFifoWhoseReaderLeftStopsWhereTheLogIsChecked) {
  ignore_broken_pipes();
  const std::string log = path().string();
  for (const bool cache : {false, true}) {
    SCOPED_TRACE(cache ? "cache" : "sort");
    functioncalling.chi2log.close();
    std::filesystem::remove(path());
    ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
    const int reader = ::open(path().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(functioncalling.chi2log.open(path()));
    ::close(reader);
    err.str("");
    log_set(4.0, 1.25, 3);
    variables.currentnumberlinescalcreduction = 1;
    EXPECT_THROW(cache ? checkcalculatedparametersets(2, 1) : sort(), FatalError);
    EXPECT_NE(err.str().find("Can not write the file " + log + "."), std::string::npos) << err.str();
  }
}

// A log that cannot be written (here a link to a device that refuses every
// byte, as a full disk does) is found when it is flushed or closed, and ends
// the run naming it.
TEST_F(Chi2Log, ALogThatCannotBeWrittenStopsWhereItIsReadOrClosed) {
  struct Case {
    const char* name;
    int lines;  // logged before
    std::function<void()> action;
    std::vector<std::string> message;  // texts written before the stop
  };
  const std::string log = path().string();
  const std::vector<Case> cases{
      {"sorted", 2, [this] { sort(); }, {"Error in subroutine SortChi2File:", "Can not write the file " + log + "."}},
      // Nothing was written, and a device gets no header: nothing failed.
      {"sorted without lines", 0, [this] { sort(); }, {}},
      {"loaded into the cache", 2,
       [] {
         variables.currentnumberlinescalcreduction = 2;
         checkcalculatedparametersets(2, 1);
       },
       {"Error in subroutine CheckCalculatedParameterSets:", "Can not write the file " + log + "."}},
      {"closed", 2, [] { EXPECT_FALSE(functioncalling.chi2log.close()); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    functioncalling.chi2log.close();
    std::filesystem::remove(path());
    std::filesystem::create_symlink("/dev/full", path());
    ASSERT_TRUE(functioncalling.chi2log.open(path()));
    err.str("");
    for (int k = 0; k < c.lines; ++k) log_set(4.0 + k, 1.25, 3);
    if (c.message.empty()) {
      c.action();
      continue;
    }
    EXPECT_THROW(c.action(), FatalError);
    for (const std::string& text : c.message) EXPECT_NE(err.str().find(text), std::string::npos) << err.str();
  }
}

// ---- cache of computed sets

TEST_F(Chi2Log, CacheWithoutLinesReadsNothing) {
  functioncalling.chi2log.close();
  std::filesystem::remove(path());
  variables.currentnumberlinescalcreduction = 0;
  checkcalculatedparametersets(2, 1);
  const Array<double, 3>& t = variables.calculatedparametersets;
  EXPECT_TRUE(t.allocated());
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(t.extent(3), 3u);
}

TEST_F(Chi2Log, CacheLoadsTheFirstLinesIntoEverySlice) {
  log_set(4.0, 1.25, 3.9);
  functioncalling.chi2log.append("  0.0  0.0  0.0");  // an empty line
  log_set(0.0, 2.5, 0);                               // chi-square 0 but not all zero
  log_set(9.0, 3.0, 5);
  variables.currentnumberlinescalcreduction = 1;
  checkcalculatedparametersets(2, 1);
  const Array<double, 3>& t = variables.calculatedparametersets;
  ASSERT_EQ(t.extent(2), 1u);
  EXPECT_EQ(std::vector<double>({t(1, 1, 1), t(1, 1, 2), t(1, 1, 3)}), std::vector<double>({4.0, 1.25, 3.0}));

  variables.currentnumberlinescalcreduction = 3;
  checkcalculatedparametersets(2, 3);
  ASSERT_EQ(t.extent(1), 3u);
  ASSERT_EQ(t.extent(2), 3u);
  const std::vector<std::vector<double>> expected{{4.0, 1.25, 3.0}, {1e99, 0.0, 0.0}, {0.0, 2.5, 0.0}};
  for (int s = 1; s <= 3; ++s)
    for (int l = 1; l <= 3; ++l)
      for (int c = 1; c <= 3; ++c) EXPECT_EQ(t(s, l, c), expected[l - 1][c - 1]) << s << " " << l << " " << c;
}

TEST_F(Chi2Log, LoadingDoesNotMoveTheAppendPosition) {
  log_set(4.0, 1.25, 3);
  log_set(5.0, 2.25, 4);
  log_set(6.0, 3.25, 5);
  variables.currentnumberlinescalcreduction = 2;
  checkcalculatedparametersets(2, 1);
  log_set(7.0, 4.25, 6);
  EXPECT_EQ(contents(),
            "    4.000000000000000E+00  1.250  3\n"
            "    5.000000000000000E+00  2.250  4\n"
            "    6.000000000000000E+00  3.250  5\n"
            "    7.000000000000000E+00  4.250  6\n");
  // A later load with more lines starts again from the first line.
  variables.currentnumberlinescalcreduction = 4;
  checkcalculatedparametersets(2, 1);
  EXPECT_EQ(variables.calculatedparametersets(1, 1, 1), 4.0);
  EXPECT_EQ(variables.calculatedparametersets(1, 4, 2), 4.25);
}

TEST_F(Chi2Log, CacheStopsWhenTheLogIsShort) {
  log_set(4.0, 1.25, 3);
  variables.currentnumberlinescalcreduction = 2;
  EXPECT_THROW(checkcalculatedparametersets(2, 1), FatalError);
  EXPECT_NE(err.str().find("holds 1 lines"), std::string::npos) << err.str();
}

}  // namespace
