// The call mode shows nothing on the screen, even with the print switch on:
// the model layer starts with printflag off (so the workers keep it off),
// and rank 0 has it back for the evaluation.
#include "algorithms/call/call_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/variables.h"
#include "small_call_job.h"

namespace velor {
namespace {

constexpr int kJob = 9;

class CallPrintflag : public fixtures::SmallCallJob {
 protected:
  CallPrintflag() : SmallCallJob(kJob) {}
  void SetUp() override {
    SmallCallJob::SetUp();
    install_model([this](const Array<double, 1>& a, Array<double, 3>& v) {
      printflag_seen.push_back(variables.printflag);
      for (int p = 1; p <= 2; ++p) v(1, p, 1) = a(1) * p;
    });
  }
  std::vector<int> printflag_seen;
};

TEST_F(CallPrintflag, ModelLayerStartsSilentlyAndTheScreenStaysEmpty) {
  for (const bool gradient : {false, true}) {
    SCOPED_TRACE(gradient ? "gradient mode" : "batch mode");
    out.str("");
    printflag_seen.clear();
    JobArgs job = make(kJob, {1.0, 2.0}, {1.0, 2.0}, {1.0, 1.0}, {{"k", 1.0, 1.0, 0.0, 5.0}}, 1, "1.5\n");
    job.printflag = 1;
    if (gradient) fixtures::write_text_file(job_dir() / "gradientflag.dat", "1e-3\n");
    call::mainalg(job);
    ASSERT_EQ(job.status, 0) << out.str();
    EXPECT_EQ(out.str(), "");
    ASSERT_FALSE(printflag_seen.empty());
    for (int f : printflag_seen) EXPECT_EQ(f, 1);
  }
}

}  // namespace
}  // namespace velor
