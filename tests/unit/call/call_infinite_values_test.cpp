// Infinite values in new-parameters.dat are numbers: an infinite free value
// lies outside its limits, so its set is refused with chi-square 1e99 like
// any other set outside them; an infinite fixed value is not used by the
// model (the job's value is) and is only warned about. The run goes on.
#include "algorithms/call/call_driver.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/probe/in_process_run.h"

namespace velor {
namespace {

namespace fs = std::filesystem;

constexpr int kJob = 8;

// The line job's data lie on a = 1.5, b = -0.75 without scatter; c is fixed
// at 2 and ignored by the model.
class CallInfiniteValues : public fixtures::InProcessRun {
 protected:
  CallInfiniteValues() : InProcessRun(kJob) {}
  void SetUp() override {
    InProcessRun::SetUp();
    omp_set_num_threads(1);
  }
  double line_value(const Array<double, 1>& a, double x) override {
    fixed_seen.push_back(a(3));
    return a(1) + a(2) * x;
  }

  JobArgs make(const std::string& sets, int nres) {
    fixtures::LineJobOptions o;
    o.qualitylimit = nres;
    o.sortchi2flag = 0;
    JobArgs job = line_job(o);
    fixtures::write_text_file(job_dir() / "new-parameters.dat", sets);
    return job;
  }

  std::vector<double> chi2_values() const {
    std::istringstream in(fixtures::read_text_file(job_dir() / "chi2Values.dat"));
    std::vector<double> v;
    for (std::string t; in >> t;) v.push_back(std::stod(t));
    return v;
  }

  std::vector<double> fixed_seen;
};

TEST_F(CallInfiniteValues, AnInfiniteFreeValueRefusesItsSetOnly) {
  for (const bool gradient : {false, true}) {
    SCOPED_TRACE(gradient ? "gradient mode" : "batch mode");
    std::filesystem::remove_all(job_dir());
    SetUp();
    JobArgs job = make("Infinity -0.75 2.0\n1.5 -0.75 2.0\n1.5 -inf 2.0\n", 3);
    if (gradient) fixtures::write_text_file(job_dir() / "gradientflag.dat", "1e-6\n");
    call::mainalg(job);
    ASSERT_EQ(job.status, 0) << out.str();
    const std::vector<double> chi2 = chi2_values();
    ASSERT_EQ(chi2.size(), 3u);
    EXPECT_EQ(chi2[0], 1e99);
    EXPECT_NEAR(chi2[1], 0.0, 1e-12);
    EXPECT_EQ(chi2[2], 1e99);
    // Batch mode: the one valid set is result set 1; gradient mode: set 2.
    const int row = gradient ? 2 : 1;
    for (int p = 1; p <= job.lengthexpdataorg(1); ++p)
      EXPECT_NEAR(job.fitfunctionout(row, 1, p, 1), job.expdatayorg(1, p, 1), 1e-12);
    EXPECT_TRUE(fs::exists(job_dir() / "log_lines__single_call__3.dat"));
    EXPECT_FALSE(fs::exists(job_dir() / "new-parameters.dat"));
  }
}

TEST_F(CallInfiniteValues, AnInfiniteFixedValueIsNotUsed) {
  JobArgs job = make("1.5 -0.75 inf\n", 1);
  call::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  ASSERT_FALSE(fixed_seen.empty());
  for (double c : fixed_seen) EXPECT_EQ(c, 2.0);
  EXPECT_NEAR(chi2_values().at(0), 0.0, 1e-12);
  EXPECT_NE(out.str().find("parameter set 1 gives the fixed parameter c[[1]]"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace velor
