// The call mode shows nothing on the screen, even with the print switch on:
// the model layer starts with printflag off (so the workers keep it off),
// and rank 0 has it back for the evaluation.
#include "algorithms/call/call_driver.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/probe/in_process_run.h"
#include "framework/variables.h"

namespace velor {
namespace {

constexpr int kJob = 9;

class CallPrintflag : public fixtures::InProcessRun {
 protected:
  CallPrintflag() : InProcessRun(kJob) {}
  double line_value(const Array<double, 1>& a, double x) override {
    printflag_seen.push_back(variables.printflag);
    return a(1) + a(2) * x;
  }
  std::vector<int> printflag_seen;
};

TEST_F(CallPrintflag, ModelLayerStartsSilentlyAndTheScreenStaysEmpty) {
  for (const bool gradient : {false, true}) {
    SCOPED_TRACE(gradient ? "gradient mode" : "batch mode");
    std::filesystem::remove_all(job_dir());
    SetUp();
    omp_set_num_threads(1);
    out.str("");
    printflag_seen.clear();
    fixtures::LineJobOptions o;
    o.printflag = 1;
    o.sortchi2flag = 0;
    JobArgs job = line_job(o);
    fixtures::write_text_file(job_dir() / "new-parameters.dat", "1.5 -0.75 2.0\n");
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
