// fit-genetic-mpi run under tests/mpirun.sh on the line-model example job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/jobs/job_writer.h"
#include "lm_example_job.h"

namespace velor {
namespace {

namespace fs = std::filesystem;
using fixtures::read_text_file;

// How the genetic run differs from the example job as written.
struct GeneticJob {
  int processes = 1;
  int sets = 1;                 // result sets (seventh command-line value)
  double rangeflag = 1;         // algorithm setting 2
  double population = 0;        // algorithm setting 3
  int maxiterations = 4;
  int plotiteration = 1;        // no live plot
  int sortchi2flag = 0;
  double noise = 0.05;
  std::vector<std::string> free;  // names left free (the others at their true values); empty: all
};

struct FitRun {
  lmjob::ExampleJob ex;
  fixtures::ProgramRun run;
  lmjob::ResultTable table;
  std::string result, chi2log, log;
};

bool listed(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names)
    if (name.rfind(n + "[[", 0) == 0) return true;
  return false;
}

FitRun fit(const fixtures::TempRoot& root, const GeneticJob& g) {
  lmjob::Options o;
  o.processes = g.processes;
  o.noise = g.noise;
  o.maxiterations = g.maxiterations;
  o.sortchi2flag = g.sortchi2flag;
  FitRun r;
  r.ex = lmjob::write_example_job(root.path(), o);
  JobArgs& job = r.ex.job;
  job.qualitylimit = g.sets;
  job.algorithmsettings(2) = g.rangeflag;
  job.algorithmsettings(3) = g.population;
  job.plotiteration = g.plotiteration;
  if (!g.free.empty()) {
    std::vector<lmjob::FreeParameter> kept;
    for (const auto& f : r.ex.free) {
      if (listed(g.free, f.name)) {
        kept.push_back(f);
        continue;
      }
      job.parametersetorg(1, f.index) = f.truth;
      job.parametersetorg(2, f.index) = 0.0;
    }
    r.ex.free = kept;
  }
  fixtures::write_job_files(root.path(), job);
  r.ex.arguments = fixtures::command_line(job);
  r.run = fixtures::run_mpi(g.processes, FIT_GENETIC_MPI, r.ex.arguments, {{"VELORTempDirectory", root.env_value()}});
  const fs::path result = r.ex.dir / "result-variables__output.dat";
  if (fs::exists(result)) {
    r.result = read_text_file(result);
    r.table = lmjob::read_result_table(result, job.parameternumber);
  }
  if (fs::exists(r.ex.dir / "fit__Genetic.log.chi2")) r.chi2log = read_text_file(r.ex.dir / "fit__Genetic.log.chi2");
  if (fs::exists(r.ex.dir / "fit__Genetic.log")) r.log = read_text_file(r.ex.dir / "fit__Genetic.log");
  return r;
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
    s.chi2 = std::stod(l.substr(l.find("chi^2 = ") + 8, 25));
    std::string text = l.substr(l.find("Parameterset = ") + 15);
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
  GeneticJob g;
  g.sets = 3;
  fixtures::TempRoot one, three;
  const FitRun a = fit(one, g);
  g.processes = 3;
  const FitRun b = fit(three, g);
  ASSERT_EQ(a.run.exit_status, 0) << a.run.out << a.run.err;
  ASSERT_EQ(b.run.exit_status, 0) << b.run.out << b.run.err;
  EXPECT_EQ(a.table.status, 0);
  EXPECT_FALSE(a.result.empty());
  EXPECT_EQ(a.result, b.result);
  EXPECT_FALSE(a.chi2log.empty());
  EXPECT_EQ(a.chi2log, b.chi2log);

  // three sites, best first; the chi-square log ends with their re-evaluations
  const std::vector<Site> sites = reported_sites(a.log);
  ASSERT_EQ(sites.size(), 3u) << a.log;
  EXPECT_LE(sites[0].chi2, sites[1].chi2);
  EXPECT_LE(sites[1].chi2, sites[2].chi2);
  const std::vector<std::string> chi2lines = lines_of(a.chi2log);
  ASSERT_GE(chi2lines.size(), 3u);
  for (size_t s = 0; s < 3; ++s) {
    EXPECT_EQ(logged_values(chi2lines[chi2lines.size() - 3 + s]), sites[s].values) << s + 1;
    EXPECT_TRUE(fs::exists(a.ex.dir / ("example__Genetic__site_" + std::to_string(s + 1) + ".out.input"))) << s + 1;
  }
  EXPECT_FALSE(fs::exists(a.ex.dir / "example__Genetic.out.input"));
  EXPECT_NE(a.log.find(std::string(32, ' ') + "Lower limits:  "), std::string::npos);
  EXPECT_NE(a.log.find(std::string(32, ' ') + "Upper limits:  "), std::string::npos);

  // the parameter table: row 1 = site 1, row 2 the flags, rows 3/4 within
  // the job's limits and covering every site
  ASSERT_EQ(a.table.rows.size(), static_cast<size_t>(a.ex.job.parameternumber));
  for (size_t k = 0; k < a.ex.free.size(); ++k) {
    const auto& f = a.ex.free[k];
    SCOPED_TRACE(f.name);
    const auto& row = a.table.rows[f.index - 1];
    EXPECT_NEAR(row[0], std::stod(sites[0].values[k]), 1e-11 * std::fabs(row[0]) + 1e-300);
    EXPECT_EQ(row[1], 1.0);
    EXPECT_GE(row[2], a.ex.job.parametersetorg(3, f.index));
    EXPECT_LE(row[3], a.ex.job.parametersetorg(4, f.index));
    for (const Site& s : sites) {
      EXPECT_LE(row[2], std::stod(s.values[k]));
      EXPECT_GE(row[3], std::stod(s.values[k]));
    }
  }
}

TEST(FitGeneticMpi, TwoFreeParametersOfCoAreFound) {
  GeneticJob g;
  g.processes = 2;
  g.noise = 0.0;
  g.population = 30;
  g.maxiterations = 100;
  g.free = {"V_off", "V_width_Gauss"};
  fixtures::TempRoot root;
  const FitRun r = fit(root, g);
  ASSERT_EQ(r.run.exit_status, 0) << r.run.out << r.run.err;
  ASSERT_EQ(r.ex.free.size(), 2u);
  for (const auto& f : r.ex.free) {
    SCOPED_TRACE(f.name);
    const double range = r.ex.job.parametersetorg(4, f.index) - r.ex.job.parametersetorg(3, f.index);
    EXPECT_NEAR(r.table.rows[f.index - 1][0], f.truth, 0.005 * range);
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
  for (const Case& c : std::vector<Case>{
           {"negative population", -2, 1, "The population size (algorithm setting 3 = -2"},
           {"population of one", 1, 1, "The population size (algorithm setting 3 = 1"},
           {"no result set", 0, 0, "result sets (seventh command-line value)"},
       }) {
    SCOPED_TRACE(c.what);
    GeneticJob g;
    g.processes = 3;
    g.population = c.population;
    g.sets = c.sets;
    fixtures::TempRoot root;
    const FitRun r = fit(root, g);
    EXPECT_NE(r.run.exit_status, 0);
    EXPECT_EQ(r.run.signal, 0);
    EXPECT_NE(r.table.status, 0);
    EXPECT_NE(r.run.out.find(c.message), std::string::npos) << r.run.out;
    EXPECT_TRUE(r.chi2log.empty());
  }
}

}  // namespace
}  // namespace velor
