// fit-genetic-mpi run under tests/mpirun.sh on the line-model example job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/jobs/fit_run.h"
#include "fixtures/jobs/job_writer.h"
#include "fixtures/jobs/result_reader.h"
#include "fixtures/jobs/run_options.h"
#include "lm_example_job.h"

namespace velor {
namespace {

namespace fs = std::filesystem;

// Extends the fixture's run record with the example job as written and its parsed result file.
struct FitRun : fixtures::JobRun {
  lmjob::ExampleJob ex;
  fixtures::ResultFile parsed;  // the result file read back
};

// The example job with the genetic algorithm's settings: range report
// (setting 2) and population size (setting 3); no live plot, sorting off.
lmjob::Options genetic_options(int sets, double population, int maxiterations) {
  lmjob::Options o;
  o.qualitylimit = sets;
  o.maxiterations = maxiterations;
  o.plotiteration = 1;
  o.sortchi2flag = 0;
  fixtures::AlgorithmSettings settings{};
  // The settings array counts from zero, so index 1 holds setting 2 and index 2 holds setting 3.
  settings[1] = 1;
  settings[2] = population;
  o.algorithmsettings = settings;
  return o;
}

FitRun fit(const fixtures::TempRoot& root, const lmjob::Options& o) {
  FitRun r;
  r.ex = lmjob::write_example_job(root.path(), o);
  // Assigning through the base reference replaces only the JobRun members, so the `ex` just
  // written stays in place.
  static_cast<fixtures::JobRun&>(r) =
      fixtures::run_job(FIT_GENETIC_MPI, o.processes, root, r.ex.dir, r.ex.arguments, "fit__Genetic.log");
  // When the program leaves no result file, `parsed` stays default-constructed.
  if (r.result_exists) r.parsed = fixtures::read_result_file(r.ex.dir / kResultFile, r.ex.job);
  return r;
}

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // The search resumes one character past each match, so overlapping matches count: "aa" in "aaa"
  // gives 2.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The reported sites of the fit log: chi-square and the parameter text.
struct Site {
  double chi2 = 0.0;
  std::vector<std::string> values;
};

std::vector<Site> reported_sites(const std::string& log) {
  std::vector<Site> sites;
  for (const std::string& l : lines_of(log)) {
    const size_t at = l.find("Site number: ");
    if (at == std::string::npos) continue;
    Site s;
    // The chi-square is taken from the 25 characters after "chi^2 = " (8 characters), and stod
    // stops at the first character that is not part of the number.
    s.chi2 = std::stod(l.substr(l.find("chi^2 = ") + 8, 25));
    std::string text = l.substr(l.find("Parameterset = ") + 15);
    // Splits the text after "Parameterset = " (15 characters) at each ",  ". For example, "1.0,
    // 2.0" gives "1.0" here and leaves "2.0" for the push below.
    for (size_t cut; (cut = text.find(",  ")) != std::string::npos; text = text.substr(cut + 3))
      s.values.push_back(text.substr(0, cut));
    s.values.push_back(text);
    sites.push_back(s);
  }
  return sites;
}

// The free values of a chi-square log line.
std::vector<std::string> logged_values(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> v;
  std::string chi2;
  in >> chi2;
  for (std::string t; in >> t;) v.push_back(t);
  return v;
}

TEST(FitGeneticMpi, BestSitesAndRangesSameForOneAndThreeProcesses) {
  // Three result sets, population setting 0 and four iterations, with one process until
  // `o.processes` is raised.
  lmjob::Options o = genetic_options(3, 0, 4);
  fixtures::TempRoot one, three;
  const FitRun a = fit(one, o);
  o.processes = 3;
  const FitRun b = fit(three, o);
  ASSERT_EQ(a.run.exit_status, 0) << a.run.out << a.run.err;
  ASSERT_EQ(b.run.exit_status, 0) << b.run.out << b.run.err;
  EXPECT_EQ(a.parsed.status, 0);
  EXPECT_TRUE(fixtures::same_results(a, b));

  // three sites, best first: the result sets, the report and the end of the
  // chi-square log (their re-evaluations) agree
  const std::vector<Site> sites = reported_sites(a.log);
  ASSERT_EQ(sites.size(), 3u) << a.log;
  ASSERT_EQ(a.parsed.sets.size(), 3u);
  const std::vector<std::string> chi2lines = lines_of(a.chi2log);
  ASSERT_GE(chi2lines.size(), 3u);
  double previous = 0.0;
  for (size_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(s + 1);
    const fixtures::ResultSet& set = a.parsed.sets[s];
    double chi2 = 0.0;
    // A set's total chi-square is the sum of its per-point values over the second extent, with the
    // first and third index fixed at 1.
    for (size_t p = 1; p <= set.chi2.extent(2); ++p) chi2 += set.chi2(1, p, 1);
    EXPECT_NEAR(chi2, sites[s].chi2, 1e-9 * sites[s].chi2);
    // Each total must be at least the previous one, because the best site comes first.
    EXPECT_GE(chi2, previous);
    previous = chi2;
    for (size_t k = 0; k < a.ex.free.size(); ++k) {
      const double v = set.parameters[a.ex.free[k].index - 1];
      // The tolerance is relative to the value, because the log holds the parameters only as
      // printed text.
      EXPECT_NEAR(v, std::stod(sites[s].values[k]), 1e-11 * std::fabs(v));
    }
    // The last three lines of the chi-square log are the re-evaluations of sites 1 to 3 in order.
    // Line `size - 3 + s` therefore belongs to site `s + 1`, and its values must match the
    // report's text exactly.
    EXPECT_EQ(logged_values(chi2lines[chi2lines.size() - 3 + s]), sites[s].values);
    EXPECT_TRUE(fs::exists(a.ex.dir / ("example__Genetic__site_" + std::to_string(s + 1) + ".out.input")));
  }
  EXPECT_FALSE(fs::exists(a.ex.dir / "example__Genetic.out.input"));
  // The range report must print exactly one lower-limit line and one upper-limit line per site,
  // each indented by 32 spaces.
  EXPECT_EQ(count_of(a.log, std::string(32, ' ') + "Lower limits:  "), 3u);
  EXPECT_EQ(count_of(a.log, std::string(32, ' ') + "Upper limits:  "), 3u);

  // the parameter table: row 1 = site 1, row 2 the flags, rows 3/4 within
  // the job's limits and covering every site
  ASSERT_EQ(a.parsed.table.size(), static_cast<size_t>(a.ex.job.parameternumber));
  for (int i = 1; i <= a.ex.job.parameternumber; ++i) {
    const auto& row = a.parsed.table[i - 1];
    EXPECT_EQ(row[0], a.parsed.sets[0].parameters[i - 1]) << i;
    EXPECT_EQ(row[1], a.ex.job.parametersetorg(2, i)) << i;
  }
  for (const auto& f : a.ex.free) {
    SCOPED_TRACE(f.name);
    const auto& row = a.parsed.table[f.index - 1];
    EXPECT_EQ(row[1], 1.0);
    // Rows 3 and 4 of the table must stay inside the job's limits (rows 3 and 4 of
    // `parametersetorg`) and also enclose every result set's value.
    EXPECT_GE(row[2], a.ex.job.parametersetorg(3, f.index));
    EXPECT_LE(row[3], a.ex.job.parametersetorg(4, f.index));
    for (const fixtures::ResultSet& set : a.parsed.sets) {
      EXPECT_LE(row[2], set.parameters[f.index - 1]);
      EXPECT_GE(row[3], set.parameters[f.index - 1]);
    }
  }
}

TEST(FitGeneticMpi, TwoFreeParametersOfCoAreFound) {
  // One result set, population 30 and up to 100 iterations on noise-free data. Each fitted value
  // must land within 0.5 percent of its limit range of the truth.
  lmjob::Options o = genetic_options(1, 30, 100);
  o.processes = 2;
  o.noise = 0.0;
  o.free = std::vector<fixtures::ParameterRef>{"V_off[[1]]", "V_width_Gauss[[1]]"};
  fixtures::TempRoot root;
  const FitRun r = fit(root, o);
  ASSERT_EQ(r.run.exit_status, 0) << r.run.out << r.run.err;
  ASSERT_EQ(r.ex.free.size(), 2u);
  for (const auto& f : r.ex.free) {
    SCOPED_TRACE(f.name);
    const double range = r.ex.job.parametersetorg(4, f.index) - r.ex.job.parametersetorg(3, f.index);
    EXPECT_NEAR(r.parsed.table[f.index - 1][0], f.truth, 0.005 * range);
  }
}

// Refused before the first generation: a failure status in the result file,
// a non-zero exit, the message, and the workers released.
TEST(FitGeneticMpi, RefusedInputs) {
  struct Case {
    std::string what;
    double population;
    int sets;
    std::string message;
  };
  // A population of -2 or 1 must be refused, and so must zero result sets, each with its own
  // message.
  for (const Case& c : std::vector<Case>{
           {"negative population", -2, 1, "The population size (algorithm setting 3 = -2"},
           {"population of one", 1, 1, "The population size (algorithm setting 3 = 1"},
           {"no result set", 0, 0, "result sets (seventh command-line value)"},
       }) {
    SCOPED_TRACE(c.what);
    lmjob::Options o = genetic_options(c.sets, c.population, 4);
    o.processes = 3;
    fixtures::TempRoot root;
    const FitRun r = fit(root, o);
    EXPECT_NE(r.run.exit_status, 0);
    // A signal of 0 shows the program ended by itself rather than being killed.
    EXPECT_EQ(r.run.signal, 0);
    EXPECT_NE(r.parsed.status, 0);
    EXPECT_NE(r.run.out.find(c.message), std::string::npos) << r.run.out;
    // An empty chi-square log shows that no set was evaluated before the refusal.
    EXPECT_TRUE(r.chi2log.empty());
  }
}

}  // namespace
}  // namespace velor
