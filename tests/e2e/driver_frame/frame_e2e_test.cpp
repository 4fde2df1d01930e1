// The rules every driver shares, through a real program under MPI: the frame
// with a probe core and the external-model layer on the toy linear model,
// with 3 processes. A fit without free parameter returns the fixed set; a
// job without result set, with a bad setting or without any valid parameter
// set ends with a message and a non-zero exit, and no process is left
// waiting.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/jobs/job_writer.h"
#include "fixtures/jobs/toy_job.h"

namespace velor {
namespace {

namespace fx = fixtures;
namespace fs = std::filesystem;

struct Case {
  std::string what;
  int sets;
  std::optional<std::vector<fx::ParameterRef>> free;
  double setting3, setting4, setting5;
  int exit_status;      // 0 or non-zero
  std::string message;  // on the screen and in the fit log
};

TEST(DriverFrameMpi, RulesForEmptyFitsAndBadInput) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases{
      {"no free parameter", 3, std::vector<fx::ParameterRef>{}, 0, 0, 0, 0, "No free parameter to optimize!"},
      {"no result set", 0, std::nullopt, 0, 0, 0, 1, "seventh command-line value"},
      {"setting not finite", 2, std::nullopt, inf, 0, 0, 1, "algorithm setting 3 (= Infinity) is not a finite number"},
      {"setting beyond the integers", 2, std::nullopt, -1e12, 0, 1, 1, "algorithm setting 3"},
      {"nothing valid", 2, std::nullopt, 0, 1, 0, 1, "no valid parameter set"},
      {"nothing valid, one site", 1, std::nullopt, 0, 1, 1, 1, "no valid parameter set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempRoot root;
    fx::ToyJobOptions o;
    o.processes = 3;
    o.printflag = 1;
    o.qualitylimit = c.sets;
    o.free = c.free;
    fx::AlgorithmSettings settings{};
    settings[2] = c.setting3;
    settings[3] = c.setting4;
    settings[4] = c.setting5;
    o.algorithmsettings = settings;
    const fx::ToyJob job = fx::write_linear_job(root.path(), o);
    const fx::ProgramRun run =
        fx::run_mpi(3, FRAME_PROBE, job.arguments, {{"VELORTempDirectory", root.env_value()}});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status != 0, c.exit_status != 0) << run.out << run.err;
    const std::string log_name = c.setting5 == 1.0 ? "fit__SA.log" : "fit__PSO.log";
    EXPECT_NE(fx::read_text_file(job.dir / log_name).find(c.message), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    const fs::path result = job.dir / "result-variables__output.dat";
    if (c.exit_status == 0) {
      // One set: the fixed values (a = 2.5, b = -1.25, c = 0) and the model there.
      std::istringstream in(fx::read_text_file(result));
      int status = -1;
      in >> status;
      EXPECT_EQ(status, 0);
      std::vector<double> values(3);
      for (double& v : values) {
        std::string t;
        in >> t;
        v = std::stod(t);
      }
      EXPECT_EQ(values, (std::vector<double>{2.5, -1.25, 0.0}));
    } else if (fs::exists(result)) {
      std::istringstream in(fx::read_text_file(result));
      int status = 0;
      in >> status;
      EXPECT_NE(status, 0);
    }
  }
}

}  // namespace
}  // namespace velor
