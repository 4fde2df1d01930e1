// The built-in layer's set-up on a single process: checks before the line
// model is set up, the run settings, the screen texts.
#include <gtest/gtest.h>

#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "model/builtin/builtin_layer.h"
#include "model_fixture.h"

namespace velor {
namespace {

// Records what the built-in layer's hooks saw: how often the set-up hook ran, how many spectra
// were computed, and the integration flag and parallelization method as they stood at the moment
// set-up ran.
struct Probe {
  int inits = 0;
  int spectra = 0;
  bool integration_at_init = false;
  std::string method_at_init;
};

// Installs a BuiltinLayer with three hooks. The set-up hook fills the Probe and sets the data
// point count to the length of file 1. The spectrum hook returns the vector's first value both as
// the chi-square and as every model value. The last hook reports status 0. The Probe is captured
// by reference, so it must outlive every call into the layer.
void install_probe_layer(Probe& p) {
  install_model_layer(std::make_unique<BuiltinLayer>(BuiltinLayer::Hooks{
      [&p] {
        ++p.inits;
        p.integration_at_init = lumoracore.integrationflag;
        p.method_at_init = lumoracore.parallelizationmethod;
        lumoracore.totalnumberdatapoints = variables.lengthexpdata(1);
      },
      [&p](int, std::span<const double> v, double& chi2, Array<double, 1>& list) {
        ++p.spectra;
        chi2 = v[0];
        for (auto& x : list.storage()) x = v[0];
      },
      [](int& status) { status = 0; }}));
}

testing::JobSpec two_points() {
  testing::JobSpec s;
  s.x = {1.0, 2.0};
  s.y = {1.0, 2.0};
  s.e = {1.0, 1.0};
  s.params = {{"a", 1.0, true, 0.0, 2.0}};
  return s;
}

TEST(BuiltinInit, SettingsAndScreenTexts) {
  testing::build_job(two_points());
  variables.logflag = 1;
  variables.printflag = 1;
  testing::Capture capture;
  Probe p;
  install_probe_layer(p);
  modelinit();
  EXPECT_EQ(p.inits, 1);
  EXPECT_TRUE(p.integration_at_init);
  EXPECT_EQ(p.method_at_init, "MPI");
  EXPECT_EQ(variables.logflag, 0);
  EXPECT_EQ(variables.totalnumberofthreads, 1);
  EXPECT_EQ(variables.dontstoremodelfuncvaluesflag, 1);
  EXPECT_EQ(variables.parallezitionmethod, 2);
  EXPECT_EQ(functioncalling.numberofusedthreads, 1);
  EXPECT_TRUE(variables.atoncefunction.allocated());
  EXPECT_EQ(capture.out.str(), "         Initialize MPI environment .. done!\n");

  // One process evaluates the whole batch itself.
  Array<int, 1> ia(1);
  ia(1) = 1;
  Array<double, 1> a(1), chi2(3);
  Array<double, 2> set(3, 1);
  set(1, 1) = 0.5;
  set(2, 1) = 3.0;  // outside
  set(3, 1) = 0.25;
  // Three vectors with one free value and limits 0 to 2. 3.0 lies above the upper limit, so only
  // two spectra are computed and it gets 1e99. The best site is the smallest chi-square, 0.25, and
  // its model values are also 0.25 because the spectrum hook copies the first value into the list.
  modelcalcchifunctiongeneral(1, ia, a, 3, 1, 1, 2, 1, set, chi2);
  EXPECT_EQ(p.spectra, 2);
  EXPECT_EQ(chi2(1), 0.5);
  EXPECT_EQ(chi2(2), 1e99);
  EXPECT_EQ(variables.bestsitesparamset(1, 1), 0.25);
  EXPECT_EQ(variables.bestsitesmodelvalues(1, 1, 2, 1), 0.25);
}

TEST(BuiltinInit, QuietWithoutPrintFlag) {
  testing::build_job(two_points());
  testing::Capture capture;
  Probe p;
  install_probe_layer(p);
  modelinit();
  EXPECT_EQ(capture.out.str(), "");
}

TEST(BuiltinInit, RejectsWhatTheLayerCannotServe) {
  struct Case {
    const char* what;
    void (*spoil)();
    const char* message;
  };
  const std::vector<Case> cases{
      {"two y columns", [] { variables.numberycolumns(1) = 2; },
       "The built-in line model takes one y column per observation file, but file 1 has 2."},
      {"more processes than the run has", [] { variables.parallelizationflag = 4; },
       "The job asks for 4 processes, but the run has 1 MPI processes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::build_job(two_points());
    // Spoils the job after build_job, so modelinit sees the bad setting instead of the built one.
    c.spoil();
    testing::Capture capture;
    Probe p;
    install_probe_layer(p);
    EXPECT_THROW(modelinit(), FatalError);
    EXPECT_EQ(p.inits, 0);  // stopped before the line model's set-up
    EXPECT_NE(capture.out.str().find(c.message), std::string::npos) << capture.out.str();
    EXPECT_NE(capture.log.str().find("Program aborted!"), std::string::npos);
  }
}

}  // namespace
}  // namespace velor
