/*
 * Builds the bees test job and readies the shared bee state by hand. SetUp clears beevariables;
 * make turns three Param entries into a four-point line job with parameters x, y, z in one model
 * input file; prepare runs the frame's driver set-up on that job, sizes the bee counts and site
 * tables from its result-set count q and the free-parameter count, and calls modelinit last.
 */
#include "bees_job.h"

#include "algorithms/bees/beevariables.h"
#include "algorithms/driver_frame.h"
#include "model/model.h"

namespace velor::beestest {

void BeesJob::SetUp() {
  InProcessRun::SetUp();
  beevariables.reset();
}

FakeModel BeesJob::fake_model() {
  FakeModel m;
  // The lambda reads the member chi2 at each call, so a test that reassigns chi2 later changes
  // what the model returns.
  m.chi2 = [this](const Array<double, 1>& a) { return chi2(a); };
  return m;
}

// y = 0.5 (x - 100) at x = 101..104 with errors 0.1.
JobArgs BeesJob::make(int sets, int processes, const std::array<Param, 3>& params) {
  fixtures::LineData data;
  data.points = 4;
  data.x0 = 100.0;
  data.step = 1.0;
  data.a = -50.0;
  data.b = 0.5;
  fixtures::LineJobOptions o;
  o.qualitylimit = sets;
  o.processes = processes;
  o.maxiterations = 5;
  o.sortchi2flag = 0;
  o.points = fixtures::line_points(data);
  o.parameters.clear();
  const char* names[] = {"x", "y", "z"};
  for (size_t i = 0; i < 3; ++i)
    o.parameters.push_back({names[i], params[i].value, params[i].free, params[i].lower, params[i].upper});
  o.input_files = {"models/bees.in"};
  return line_job(o);
}

void BeesJob::prepare(JobArgs& job) {
  const fixtures::FrameStart f = prepare_frame(job, DriverKind::Bees);
  ASSERT_TRUE(f.registered);
  const int nfit = f.nfit;
  BeeVariables& B = beevariables;
  B.ia = f.ia;
  B.a = f.a;
  B.optimizedparameterlowlimit = f.lower;
  B.optimizedparameterupperlimit = f.upper;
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

}  // namespace velor::beestest
