#include "bees_job.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "algorithms/bees/beevariables.h"
#include "algorithms/driver_frame.h"
#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "model/model.h"
#include "support/messages.h"

namespace velor::beestest {

namespace fs = std::filesystem;

namespace {
constexpr int kPoints = 4;
const std::string kNumeric = "nUMnUMnUMnUM";
}  // namespace

void BeesJob::SetUp() {
  variables.reset();
  functioncalling.reset();
  model.reset();
  beevariables.reset();
  set_last_driver_status(0);
  setenv("VELORTempDirectory", root.env_value().c_str(), 1);
  fs::create_directories(root.job_dir(kJob));
  set_std_streams(&out, &err);
  FakeModel m;
  m.chi2 = [this](const Array<double, 1>& a) { return chi2(a); };
  layer = &install_fake_layer(m);
}

void BeesJob::TearDown() {
  set_std_streams(nullptr, nullptr);
  set_log_stream(nullptr);
  unsetenv("VELORTempDirectory");
}

JobArgs BeesJob::make(int sets, int processes, const std::array<Param, 3>& params) {
  fixtures::JobSizes sz;
  sz.maxexplength = kPoints;
  sz.parameternumber = 3;
  sz.qualitylimit = sets;
  sz.jobid = kJob;
  JobArgs job = fixtures::make_job(sz);
  std::vector<double> x, y, e;
  for (int p = 1; p <= kPoints; ++p) {
    x.push_back(100.0 + p);
    y.push_back(0.5 * p);
    e.push_back(0.1);
  }
  fixtures::set_one_observation_file(job, x, y, e);
  const char* names[] = {"x[[1]]", "y[[1]]", "z[[1]]"};
  for (int i = 0; i < 3; ++i) {
    const Param& p = params[static_cast<size_t>(i)];
    fixtures::set_parameter(job, i + 1, names[i], kNumeric, p.value, p.free ? 1.0 : 0.0, p.lower, p.upper);
  }
  job.parallelizationflag = processes;
  job.maxiterations = 5;
  job.chi2limit = 0.0;
  job.numberinputfiles = 1;
  job.numberoutputfiles = 0;
  job.maxinputlines = 1;
  job.maxparameter = 3;
  job.plotiteration = 1;
  job.sortchi2flag = 0;
  job.fitlog = (root.path() / "fit.log").string();
  fixtures::InputRegistration reg;
  reg.fit_function_in = "models/bees.in";
  reg.parameters = {{0, 0, "x", "ES25.15", "x=", "", "true"},
                    {0, 1, "y", "ES25.15", " y=", "", "true"},
                    {0, 2, "z", "ES25.15", " z=", "", "true"}};
  fixtures::write_input_registration(root.job_dir(kJob), 1, reg);
  return job;
}

void BeesJob::prepare(JobArgs& job) {
  store_job_values(job, job.qualitylimit);
  store_observations(job, driver_profile(DriverKind::Bees));
  const int nfit = free_parameter_count(job.parametersetorg, job.parameternumber);
  allocate_parameter_block(job, nfit, job.qualitylimit);
  ASSERT_TRUE(register_model(false));
  BeeVariables& B = beevariables;
  B.ia = take_fit_flags(job.parameternumber);
  B.a.allocate(job.parameternumber);
  B.optimizedparameterlowlimit.allocate(nfit);
  B.optimizedparameterupperlimit.allocate(nfit);
  for (int i = 1, k = 0; i <= job.parameternumber; ++i) {
    B.a(i) = job.parametersetorg(1, i);
    if (!B.ia(i)) continue;
    ++k;
    B.optimizedparameterlowlimit(k) = job.parametersetorg(3, i);
    B.optimizedparameterupperlimit(k) = job.parametersetorg(4, i);
  }
  const int q = job.qualitylimit;
  B.bestsitescount = q;
  B.selsitescount = 2 * q;
  B.bestbeecount = 3 * q;
  B.selectedbeecount = 4 * q;
  B.bestsites.allocate(q);
  B.bestsitesposition.allocate(q, nfit);
  B.selsites.allocate(2 * q);
  B.selsitesposition.allocate(2 * q, nfit);
  B.hiverange.allocate(nfit);
  B.hiverange.fill(1.0);
  B.bestposition.allocate(nfit);
  modelinit();
}

std::string BeesJob::fit_log_text(const std::string& name) const {
  return fixtures::read_text_file(root.path() / name);
}

}  // namespace velor::beestest
