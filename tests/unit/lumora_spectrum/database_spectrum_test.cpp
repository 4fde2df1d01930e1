// A job set up from the named parameter list and the generated spectroscopic
// database, then evaluated: the model fits its own spectrum exactly and moves
// away from it when one parameter moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/setup.h"
#include "lumora/spectrum/model_evaluation.h"
#include "reader_job.h"
#include "specdb/specdb.h"
#include "support/messages.h"

namespace velor {
namespace {

// While an instance lives, standard output and error go into the two string buffers and fatal
// errors throw; the destructor resets the streams to null and turns throwing off again, so wrap
// only the calls whose output should be captured.
struct Quiet {
  std::ostringstream out, err;
  Quiet() {
    set_std_streams(&out, &err);
    set_fatal_throws(true);
  }
  ~Quiet() {
    set_std_streams(nullptr, nullptr);
    set_fatal_throws(false);
  }
};

// Rewrites the standard database under the build tree on every call, creating the directory first,
// and returns its path for the job's database file parameter.
std::string scratch_database() {
  const auto dir = std::filesystem::path(VELOR_BINARY_DIR) / "test_scratch" / "lumora_spectrum_db";
  std::filesystem::create_directories(dir);
  const auto path = (dir / "rotors.db").string();
  specdb::write_standard_database(path);
  return path;
}

// CO 1-0 and 13CO 1-0 in one observation file of 0.25 MHz channels; every
// value of both components free.
void install_job(const std::string& db) {
  testing::ParamList p;
  p.text("VELORImportdbFilename", db);
  p.num("Number_Molecules", 2);
  p.text("VELORImportExpFileNames", "spectrum.dat");
  // The repeated start, end and step keys describe the ranges in order: this triple is range 1 and
  // the next line is range 2.
  p.num("VELORImportStartFrequency", 110150).num("VELORImportEndFrequency", 110250).num("VELORImportStepFrequency", 0.25);
  p.num("VELORImportStartFrequency", 115220).num("VELORImportEndFrequency", 115320).num("VELORImportStepFrequency", 0.25);
  p.num("VELORImportTelescopeSize", 30).num("VELORImportInterferrometerFlag", 0);
  // Each of the four fitted values gets flag 1 plus a lower and upper limit, so two components
  // give the 8 free values checked below; LayerDistance has no flag.
  auto component = [&](double t, double n, double width, double voff) {
    p.component()
        .num("T_rot", t, 1, 3, 300)
        .num("N_tot", n, 1, 10, 20)
        .num("V_width_Gauss", width, 1, 0.1, 20)
        .num("V_off", voff, 1, -20, 20)
        .num("LayerDistance", 1000);
  };
  p.molecule("CO", 1, 1);
  component(25.0, 16.0, 3.0, 1.0);
  p.molecule("13CO", 2, 1);
  component(25.0, 15.2, 2.5, -0.5);
  // 401 channels per range: (110250 - 110150) / 0.25 + 1; both ranges are joined into one
  // 802-point list.
  std::vector<double> x = testing::channels(110150, 0.25, 401);
  const std::vector<double> x2 = testing::channels(115220, 0.25, 401);
  x.insert(x.end(), x2.begin(), x2.end());
  testing::install(p, {x});
}

// Walks the parameter set's columns in order and keeps row 1, the value, wherever row 2, the flag,
// equals 1.
std::vector<double> free_values() {
  std::vector<double> v;
  for (long i = 1; i <= static_cast<long>(variables.paramset.extent(2)); ++i)
    if (variables.paramset(2, i) == 1.0) v.push_back(variables.paramset(1, i));
  return v;
}

struct Result {
  double chi2 = 0.0;
  std::vector<double> values;
};

// Evaluates the model once for the given free values and copies the first totalnumberdatapoints
// entries of the model array into the result beside its chi-square.
Result run(const std::vector<double>& p) {
  auto& lc = lumoracore;
  Array<double, 1> model(lc.totalnumberdatapoints);
  Result r;
  modelcalcspectrum(static_cast<int>(p.size()), p, 1, lc.totalnumbercomponents, r.chi2, lc.compmoleculeindex,
                    lc.lumoraparameter, lc.totalnumberofmolecules, lc.isoratioconversiontable,
                    lc.totalnumberdatapoints, model, 0);
  r.values.assign(model.data(), model.data() + lc.totalnumberdatapoints);
  return r;
}

TEST(SpectrumFromDatabase, FitsItselfAndMovesAwayWithAParameter) {
  const std::string db = scratch_database();
  install_job(db);
  {
    // Setup runs inside Quiet, so its messages are captured and a fatal error surfaces as an
    // exception.
    Quiet q;
    lumorainitvar();
  }
  auto& lc = lumoracore;
  ASSERT_EQ(lc.totalnumbercomponents, 2);
  ASSERT_EQ(lc.totalnumberoffrequencyranges, 2);
  const std::vector<double> p = free_values();
  ASSERT_EQ(static_cast<int>(p.size()), 8);

  Result truth;
  {
    Quiet q;
    truth = run(p);
  }
  // A line at each rest frequency, shifted by the component's offset.
  const double peak = *std::max_element(truth.values.begin(), truth.values.end());
  EXPECT_GT(peak, 1.0);
  EXPECT_LT(peak, 30.0);
  for (double v : truth.values) ASSERT_TRUE(std::isfinite(v));

  // Column 2 now holds the model's own spectrum, so the same parameters must give a chi-square of
  // exactly 0.
  for (int j = 1; j <= lc.totalnumberdatapoints; ++j) lc.observationaldatalist(j, 2) = truth.values[j - 1];
  Quiet q;
  EXPECT_EQ(run(p).chi2, 0.0);
  for (size_t k = 0; k < p.size(); ++k) {
    std::vector<double> moved = p;
    // The step is 5% of the value with a floor of 0.05: 16.0 moves by 0.8 and -0.5 moves by 0.05.
    moved[k] += 0.05 * std::max(1.0, std::fabs(p[k]));
    EXPECT_GT(run(moved).chi2, 0.0) << "parameter " << k + 1;
  }
  // The moved evaluations must leave no state behind that changes the result for the original
  // values.
  EXPECT_EQ(run(p).chi2, 0.0);
}

}  // namespace
}  // namespace velor
