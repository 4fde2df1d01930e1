// Infinite values in new-parameters.dat are numbers: an infinite free value
// lies outside its limits, so its set is refused with chi-square 1e99 like
// any other set outside them; an infinite fixed value is not used by the
// model (the job's value is) and is only warned about. The run goes on.
#include "algorithms/call/call_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "small_call_job.h"

namespace velor {
namespace {

namespace fs = std::filesystem;

constexpr int kJob = 8;
const std::vector<double> kX = {0.0, 1.0, 2.0};
const std::vector<double> kY = {1.0, 3.0, 5.0};  // y = 2 x + 1

class CallInfiniteValues : public fixtures::SmallCallJob {
 protected:
  CallInfiniteValues() : SmallCallJob(kJob) {}
  void SetUp() override {
    SmallCallJob::SetUp();
    install_model([this](const Array<double, 1>& a, Array<double, 3>& v) {
      fixed_seen.push_back(a(3));
      for (int p = 1; p <= 3; ++p) v(1, p, 1) = a(1) * kX[p - 1] + a(2);
    });
  }

  // Slope and offset free in [-10, 10], shift fixed at 0.
  JobArgs make(const std::string& sets, int nres) {
    return SmallCallJob::make(kJob, kX, kY, {1.0, 1.0, 1.0},
                              {{"slope", 2.0, 1.0, -10.0, 10.0},
                               {"offset", 1.0, 1.0, -10.0, 10.0},
                               {"shift", 0.0, 0.0, -1.0, 1.0}},
                              nres, sets);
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
    fs::remove_all(job_dir());
    fs::create_directories(job_dir());
    out.str("");
    JobArgs job = make("Infinity 1.0 0.0\n2.0 1.0 0.0\n2.0 -inf 0.0\n", 3);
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
    for (int p = 1; p <= 3; ++p) EXPECT_NEAR(job.fitfunctionout(row, 1, p, 1), kY[p - 1], 1e-12);
    EXPECT_TRUE(fs::exists(job_dir() / "log_lines__single_call__3.dat"));
    EXPECT_FALSE(fs::exists(job_dir() / "new-parameters.dat"));
  }
}

TEST_F(CallInfiniteValues, AnInfiniteFixedValueIsNotUsed) {
  JobArgs job = make("2.0 1.0 inf\n", 1);
  call::mainalg(job);
  ASSERT_EQ(job.status, 0) << out.str();
  ASSERT_FALSE(fixed_seen.empty());
  for (double c : fixed_seen) EXPECT_EQ(c, 0.0);
  EXPECT_NEAR(chi2_values().at(0), 0.0, 1e-12);
  EXPECT_NE(out.str().find("parameter set 1 gives the fixed parameter shift[[1]]"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace velor
