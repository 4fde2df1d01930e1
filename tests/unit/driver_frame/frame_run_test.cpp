// The driver frame's whole run on the in-process fake layer, with a probe
// core that evaluates given vectors: profiles, multi-site results, and the
// rules every driver shares (no free parameter, no result set, bad
// settings, no valid parameter set). The model is the line y = a + b x; a
// third parameter c is fixed (or free where a case says so).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "algorithms/driver_frame.h"
#include "algorithms/iteration_report.h"
#include "fixtures/jobs/job_writer.h"
#include "fixtures/probe/in_process_run.h"
#include "fixtures/probe/probe_core.h"
#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "model/fake_layer.h"
#include "model/model.h"
#include "support/format.h"
#include "support/messages.h"

namespace velor {
namespace {

namespace fs = std::filesystem;
using fixtures::read_text_file;

constexpr int kJob = 5;
constexpr int kPoints = 6;

double line_at(double a, double b, int p) { return a + b * 0.5 * p; }

using fixtures::ProbeCore;

class FrameRun : public fixtures::InProcessRun {
 protected:
  FrameRun() : InProcessRun(kJob) {}

  // y = 1 + 2 x with errors 0.5; a and b start at 0, c is fixed at 7 and
  // registered in a second model input file.
  JobArgs make(int sets, bool a_free = true, bool b_free = true) {
    fixtures::LineData data;
    data.points = kPoints;
    data.a = 1.0;
    data.b = 2.0;
    data.error = [](int) { return 0.5; };
    fixtures::LineJobOptions o;
    o.qualitylimit = sets;
    o.maxiterations = 0;
    o.sortchi2flag = 0;
    o.points = fixtures::line_points(data);
    o.parameters = {{"a", 0.0, a_free, -10.0, 10.0, "F10.4"},
                    {"b", 0.0, b_free, -10.0, 10.0, "F10.4"},
                    {"c", 7.0, false, 0.0, 10.0, "F6.2", 2}};
    o.input_files = {"models/line.in", "models/fixed.cfg"};
    return line_job(o);
  }

  // The chi-square of free values (a, b) against the job's line.
  static double chi2_of(double a, double b) {
    double s = 0.0;
    for (int p = 1; p <= kPoints; ++p) {
      const double r = (line_at(a, b, p) - line_at(1.0, 2.0, p)) / 0.5;
      s += r * r;
    }
    return s;
  }

  int lines(const fs::path& file) {
    const std::string t = read_text_file(file);
    return static_cast<int>(std::count(t.begin(), t.end(), '\n'));
  }
};

TEST_F(FrameRun, SeveralSitesComeBackBestFirstWithTheirOwnModelValues) {
  struct Case {
    DriverKind kind;
    int plotiteration;
    int count_back;     // the job's result-set count afterwards
    int log_lines;      // chi-square log: 4 vectors, plus re-evaluated sites
    std::string site1;  // final file of site 1 of input file 1
  };
  const std::vector<Case> cases{
      {DriverKind::Swarm, 1, 3, 4 + 3, "line__PSO__site_1.out.input"},
      {DriverKind::Swarm, 0, 3, 4, "line__PSO__site_1.out.input"},
      {DriverKind::Genetic, 1, 5, 4 + 3, "line__Genetic__site_1.out.input"},
      {DriverKind::Bees, 1, 3, 4 + 3, "line__Bees__site_1.out.input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(driver_profile(c.kind).tag + " plot " + std::to_string(c.plotiteration));
    SetUp();
    JobArgs job = make(5);
    job.plotiteration = c.plotiteration;
    ProbeCore core;
    // Three valid vectors (worst first) and one outside the limits.
    core.vectors = {{1.5, 2.0}, {20.0, 2.0}, {1.0, 2.25}, {1.0, 2.05}};
    run_driver(job, driver_profile(c.kind), core);
    ASSERT_EQ(job.status, 0) << out.str();
    EXPECT_EQ(job.qualitylimit, c.count_back);
    const std::vector<std::pair<double, double>> best{{1.0, 2.05}, {1.0, 2.25}, {1.5, 2.0}};
    for (int s = 1; s <= 3; ++s) {
      const auto [a, b] = best[s - 1];
      EXPECT_EQ(job.finalparameterset(s, 1), a);
      EXPECT_EQ(job.finalparameterset(s, 2), b);
      EXPECT_EQ(job.finalparameterset(s, 3), 7.0);
      double sum = 0.0;
      for (int p = 1; p <= kPoints; ++p) {
        EXPECT_DOUBLE_EQ(job.fitfunctionout(s, 1, p, 1), line_at(a, b, p));
        sum += job.chi2values(s, 1, p, 1);
      }
      EXPECT_NEAR(sum, chi2_of(a, b), 1e-9);
    }
    for (int s = 4; s <= 5; ++s) EXPECT_EQ(job.fitfunctionout(s, 1, 1, 1), 0.0);
    const fs::path log = fs::path(job.fitlog);
    EXPECT_EQ(lines(log.string() + ".chi2"), c.log_lines);
    // Three sites, one file per site and input file.
    const std::string tag = driver_profile(c.kind).tag;
    for (int s = 1; s <= 3; ++s) {
      const std::string site = "__site_" + std::to_string(s);
      EXPECT_NE(read_text_file(root.path() / ("line" + tag + site + ".out.input")).find("a=" + fmt_f(best[s - 1].first, 10, 4)), std::string::npos) << s;
      EXPECT_TRUE(fs::exists(root.path() / ("fixed" + tag + site + ".out.input")));
    }
    EXPECT_TRUE(fs::exists(root.path() / c.site1));
    EXPECT_FALSE(fs::exists(root.path() / ("line" + tag + "__site_4.out.input")));
  }
}

// The rules of every driver, through the swarm profile (several sites, the
// count lowered) and the annealing profile (one site).
TEST_F(FrameRun, RulesForEmptyFitsAndBadInput) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string what;
    DriverKind kind;
    int sets;
    bool free;                 // a and b free (else all fixed)
    double setting3;
    std::vector<std::vector<double>> vectors;
    int status;                // 0 or non-zero
    std::string message;       // in the fit log and on the screen
    long evaluations;
  };
  const std::vector<Case> cases{
      // The fixed set once, and once more as the re-evaluated site 1.
      {"no free parameter", DriverKind::Swarm, 3, false, 0, {}, 0, "No free parameter to optimize!", 2},
      {"no free parameter, one site", DriverKind::Annealing, 1, false, 0, {}, 0, "No free parameter", 2},
      {"no result set", DriverKind::Swarm, 0, true, 0, {{1, 2}}, 1,
       "The job asks for 0 result sets (seventh command-line value); at least one is needed.", 0},
      {"negative result sets", DriverKind::Annealing, -2, true, 0, {{1, 2}}, 1, "seventh command-line value", 0},
      {"nothing valid", DriverKind::Swarm, 2, true, 0, {{20, 2}, {1, -30}}, 1, no_valid_parameter_set_text(), 0},
      {"nothing valid, one site", DriverKind::Annealing, 1, true, 0, {{20, 2}}, 1, "no valid parameter set", 0},
      {"setting not finite", DriverKind::Swarm, 2, true, inf, {{1, 2}}, 1,
       "The algorithm setting 3 (= Infinity) is not a finite number.", 0},
      {"setting not a number", DriverKind::Annealing, 1, true, std::nan(""), {{1, 2}}, 1, "algorithm setting 3", 0},
      {"setting beyond the integers", DriverKind::Swarm, 2, true, 1e30, {{1, 2}}, 1,
       "algorithm setting 3 (= 1.0000000000000000E+030) lies beyond the range of whole numbers", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (const auto& f : fs::directory_iterator(root.path()))
      if (f.path().extension() == ".input") fs::remove(f.path());
    JobArgs job = make(c.sets, c.free, c.free);
    job.algorithmsettings(3) = c.setting3;
    job.printflag = 1;
    ProbeCore core;
    core.vectors = c.vectors;
    run_driver(job, driver_profile(c.kind), core);
    EXPECT_EQ(job.status != 0, c.status != 0) << out.str();
    EXPECT_EQ(last_driver_status() != 0, c.status != 0);
    const std::string log = read_text_file(job.fitlog);
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_NE(out.str().find(c.message), std::string::npos);
    EXPECT_EQ(evaluations, c.evaluations);
    // The model layer is freed on every path (the workers would be released).
    EXPECT_FALSE(variables.paramset.allocated());
    if (c.status == 0) {
      EXPECT_EQ(core.runs, 0);
      EXPECT_EQ(job.qualitylimit, 1);
      EXPECT_EQ(job.finalparameterset(1, 3), 7.0);
      EXPECT_DOUBLE_EQ(job.fitfunctionout(1, 1, 2, 1), line_at(0.0, 0.0, 2));
      EXPECT_NEAR(job.chi2values(1, 1, 1, 1), std::pow((line_at(0, 0, 1) - line_at(1, 2, 1)) / 0.5, 2), 1e-12);
    } else {
      if (c.sets >= 1) {
        EXPECT_EQ(job.finalparameterset(1, 1), 0.0);
      }
      EXPECT_FALSE(fs::exists(root.path() / "line__PSO__site_1.out.input"));
    }
    set_last_driver_status(0);
  }
}

// A result-set count that no machine can hold is refused before the
// parameter block is allocated, in the profile's own allocation block with
// the sentence naming the count; nothing is evaluated.
TEST_F(FrameRun, ResultSetCountBeyondMemoryIsRefusedBeforeTheParameterBlock) {
  for (DriverKind kind : {DriverKind::Swarm, DriverKind::Nested}) {
    SCOPED_TRACE(driver_profile(kind).tag);
    SetUp();
    JobArgs job = make(1);
    job.qualitylimit = 2000000000;  // the starter's arrays stay those of one set
    ProbeCore core;
    core.vectors = {{1.0, 2.0}};
    set_fatal_throws(true);
    try {
      run_driver(job, driver_profile(kind), core);
      ADD_FAILURE() << "not refused";
    } catch (const FatalError& e) {
      const std::string text = e.what();
      const std::string block_line = driver_profile(kind).indented_allocation_block
                                         ? std::string(13, ' ') + "Can not allocate variables paramset etc.\n" +
                                               std::string(13, ' ')
                                         : "  Can not allocate variables paramset etc.\n  ";
      EXPECT_NE(text.find(block_line + "The result-set count (command-line value 7 = 2000000000) asks for "),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("this process may use ("), std::string::npos) << text;
    }
    set_fatal_throws(false);
    EXPECT_EQ(evaluations, 0);
    EXPECT_EQ(core.runs, 0);
    EXPECT_FALSE(variables.bestsitesparamset.allocated());
  }
}

// Where the parameter log's start heading goes, and what the frame writes
// around the core, for every profile that runs the twelve steps.
TEST_F(FrameRun, ProfilesShapeTheLogs) {
  const std::string heading = "  \n  \nInput file with start values of all parameters:\n" + std::string(46, '-') + "\n  \n";
  struct Case {
    DriverKind kind;
    std::string log;       // fit-log file name
    bool heading_at_opening;  // written before registration (also when it fails)
    bool heading;             // the heading at all
    std::string final1;    // a final file of input file 1
  };
  const std::vector<Case> cases{
      {DriverKind::LevenbergMarquardt, "fit__LM.log", false, true, "line__LM__call_1.out.input"},
      {DriverKind::Genetic, "fit__Genetic.log", true, true, "line__Genetic.out.input"},
      {DriverKind::Bees, "fit__Bees.log", false, false, "line__Bees__site_1.out.input"},
      {DriverKind::Annealing, "fit__SA.log", false, false, "line__SA__call_1.out.input"},
      {DriverKind::Swarm, "fit__PSO.log", false, false, "line__PSO__site_1.out.input"},
      {DriverKind::Nested, "fit__NS.log", false, false, "line__NS__site_1.out.input"},
  };
  for (const Case& c : cases) {
    const DriverProfile& p = driver_profile(c.kind);
    SCOPED_TRACE(p.tag);
    SetUp();
    JobArgs job = make(1);
    ProbeCore core;
    core.vectors = {{1.0, 2.0}};
    run_driver(job, p, core);
    ASSERT_EQ(job.status, 0) << out.str();
    EXPECT_EQ(job.fitlog, (root.path() / c.log).string());
    const std::string param = read_text_file(job.fitlog + ".param");
    const std::string header = " \nlog-file containing the actual values of the parameters used in the " + p.name +
                               " algorithm:\n" + std::string(p.parameter_log_dashes, '-') + "\n \n";
    ASSERT_EQ(param.rfind(header, 0), 0u);
    EXPECT_EQ(param.find(heading) != std::string::npos, c.heading);
    const std::string fit = read_text_file(job.fitlog);
    EXPECT_NE(fit.find("Start " + p.name + " algorithm (MPI version) .."), std::string::npos);
    EXPECT_NE(fit.find("Limit for chi^2 = "), std::string::npos);
    EXPECT_TRUE(fs::exists(root.path() / c.final1));
    EXPECT_EQ(job.fitfunctionout(1, 1, 3, 1), line_at(1.0, 2.0, 3));

    // Without a registration the run stops before the core: only a heading
    // written at opening is there.
    SetUp();
    job = make(1);
    fs::remove(root.job_dir(kJob) / "Registration_Input_2.txt");
    set_fatal_throws(true);
    EXPECT_THROW(run_driver(job, p, core), FatalError);
    set_fatal_throws(false);
    EXPECT_EQ(read_text_file(job.fitlog + ".param"), header + (c.heading_at_opening ? heading : ""));
    EXPECT_EQ(evaluations, 0);
  }
}

// A core's note after the limit lines (the nested-sampling driver's number
// of objects), on both channels.
TEST_F(FrameRun, LimitNoteFollowsTheLimitLines) {
  struct NoteCore : ProbeCore {
    std::string limit_note() const override { return "           Number of objects =         20"; }
  };
  JobArgs job = make(1);
  job.printflag = 1;
  NoteCore core;
  core.vectors = {{1.0, 2.0}};
  run_driver(job, driver_profile(DriverKind::Nested), core);
  const std::string lines = "           Limit for chi^2 =     0.000000000000000E+00\n \n"
                            "           Number of objects =         20\n \n \n";
  EXPECT_NE(read_text_file(job.fitlog).find(lines), std::string::npos);
  EXPECT_NE(out.str().find(" \n" + lines), std::string::npos);
}

// The computed-set cache is rebuilt from the chi-square log before a core's
// batch only where the installed layer looks vectors up in it.
TEST_F(FrameRun, CacheIsRebuiltOnlyForALayerThatConsultsIt) {
  struct TwoBatches : ProbeCore {
    int run(JobArgs& args, double limit) override {
      ProbeCore::run(args, limit);
      ProbeCore::run(args, limit);
      cached = variables.calculatedparametersets.allocated() ? variables.calculatedparametersets.extent(2) : 0;
      return 0;
    }
    size_t cached = 0;
  };
  struct ConsultingLayer : FakeLayer {
    using FakeLayer::FakeLayer;
    bool consults_calculation_cache() const override { return true; }
  };
  for (const bool consults : {false, true}) {
    SCOPED_TRACE(consults);
    SetUp();
    if (consults) install_model_layer(std::make_unique<ConsultingLayer>(FakeModel{}));
    JobArgs job = make(1);
    TwoBatches core;
    core.vectors = {{1.0, 2.0}, {1.5, 2.0}};
    run_driver(job, driver_profile(DriverKind::Swarm), core);
    ASSERT_EQ(job.status, 0);
    EXPECT_EQ(core.cached, consults ? 2u : 0u);  // the first batch's two lines
  }
}

// A log that fails while the core runs (a disk that fills up) ends the run
// at the core's next flush of its logs, naming the log, before anything more
// is evaluated. The fit log's own failure is told on the screen alone, and
// the log is let go.
TEST_F(FrameRun, ALogThatFailsWhileTheCoreRunsEndsTheRunAtTheNextFlush) {
  struct FailingLog : ProbeCore {
    bool fit_log = false;
    int run(JobArgs& args, double limit) override {
      (fit_log ? *log_stream() : *functioncalling.parameterlog).setstate(std::ios::badbit);
      flush_logs();
      return ProbeCore::run(args, limit);
    }
  };
  for (bool fit_log : {false, true}) {
    SCOPED_TRACE(fit_log ? "fit log" : "parameter log");
    SetUp();
    JobArgs job = make(1);
    FailingLog core;
    core.fit_log = fit_log;
    core.vectors = {{1.0, 2.0}};
    set_fatal_throws(true);
    EXPECT_THROW(run_driver(job, driver_profile(DriverKind::Swarm), core), FatalError);
    set_fatal_throws(false);
    const std::string name = job.fitlog + (fit_log ? "" : ".param");
    EXPECT_NE(out.str().find("Error in subroutine MainAlg:\n  Can not write the file " + name + ".\n"),
              std::string::npos)
        << out.str();
    // The fit log takes the block when it is not the one that failed.
    EXPECT_EQ(read_text_file(job.fitlog).find("Can not write the file " + name) != std::string::npos, !fit_log);
    EXPECT_EQ(evaluations, 0);
    EXPECT_EQ(log_stream(), nullptr);
  }
}

// The call mode's logs: the job's log path as it stands, the chi-square log
// in the job directory, no parameter log; the fit log goes at a normal end.
TEST_F(FrameRun, CallModeLogForm) {
  JobArgs job = make(1);
  job.fitlog = (root.path() / "call.log").string();
  store_job_values(job, 1, false);
  EXPECT_EQ(variables.lastalgorithmflag, 0);
  DriverLogs logs;
  logs.open(job, driver_profile(DriverKind::Call));
  EXPECT_EQ(job.fitlog, (root.path() / "call.log").string());
  functioncalling.chi2log.append("one line");
  logs.close_chi2_and_parameter_logs();
  EXPECT_EQ(read_text_file(root.path() / "call.log"), " \n \n");
  EXPECT_EQ(read_text_file(root.job_dir(kJob) / "log_chi2_single_call.dat"), "one line\n");
  EXPECT_FALSE(fs::exists(root.path() / "call.log.param"));
  EXPECT_EQ(functioncalling.parameterlog, nullptr);
  logs.delete_fit_log();
  EXPECT_FALSE(fs::exists(root.path() / "call.log"));
  EXPECT_EQ(log_stream(), nullptr);
}

}  // namespace
}  // namespace velor
