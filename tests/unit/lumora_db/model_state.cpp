/*
 * Prepares the line model's process-wide state for the tests. Capture points standard output,
 * standard error and the log at its own string streams for as long as it lives. scratch_dir and
 * write_file give each test process its own files on disk. MiniModel::install resets variables and
 * lumoracore and then fills the arrays straight from a small description, with 1-based indices
 * throughout. write_setup_database and install_setup_job instead build a spectroscopic database
 * and a ParamList job, which the full set-up in setup_test and setup_probe then reads.
 */
#include "model_state.h"

#include <unistd.h>

#include <fstream>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/setup.h"
#include "support/messages.h"

namespace velor::testing {

// The stream and fatal settings are process-wide, and the destructor sets them back to null and
// false rather than to what they were before. Only one Capture should be alive at a time.
Capture::Capture() {
  set_std_streams(&out_, &err_);
  set_log_stream(&log_);
  set_fatal_throws(true);
}

Capture::~Capture() {
  set_std_streams(nullptr, nullptr);
  set_log_stream(nullptr);
  set_fatal_throws(false);
}

std::filesystem::path scratch_dir(const std::string& name) {
  // ctest runs every case as its own process, in parallel: one folder per process.
  const std::filesystem::path dir = std::filesystem::path(VELOR_BINARY_DIR) / "test-tmp" / "lumora_db" /
                                    (name + "_" + std::to_string(getpid()));
  // Clearing first means a folder left by an earlier process with the same id cannot leak old
  // files into the test.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  // Opening the stream truncates, so writing a path twice keeps only the second text.
  std::ofstream f(path);
  f << text;
}

void MiniModel::install() const {
  // Both globals are reset before the names and the grid are set, because a later reset would wipe
  // them again.
  variables.reset();
  lumoracore.reset();
  set_database_names();
  set_temperature_grid();
  auto& lc = lumoracore;
  lc.dbname = db;
  lc.maxnumtransitionssql = maxnum;
  lc.minnumtransitionssql = minnum;
  lc.ordertranssql = order;
  lc.maxelowsql = maxelow;
  lc.mingasql = minga;

  // Only column 1 of observationaldatalist, the frequency, is filled. The background and dust
  // arrays are left as allocated so the import tests can see which channels a file writes.
  const int N = static_cast<int>(channels.size());
  lc.totalnumberdatapoints = N;
  lc.observationaldatalist.allocate(N, 3);
  for (int k = 1; k <= N; ++k) lc.observationaldatalist(k, 1) = channels[k - 1];
  lc.backgroundfromfile.allocate(N);
  lc.dusttaufromfile.allocate(N);

  const int R = static_cast<int>(ranges.size());
  lc.totalnumberoffrequencyranges = R;
  lc.startfrequency.allocate(R);
  lc.endfrequency.allocate(R);
  lc.globalvlsr.allocate(R);
  lc.datapointindexfreqrange.allocate(R, 2);
  lc.backgroundfilennames.allocate(R);
  lc.dustfilennames.allocate(R);
  for (int r = 1; r <= R; ++r) {
    lc.startfrequency(r) = ranges[r - 1].start;
    lc.endfrequency(r) = ranges[r - 1].end;
    lc.globalvlsr(r) = ranges[r - 1].vlsr;
    // first and last mark the inclusive run of channels inside the range, and first == 0 means
    // none was found yet. With channels 100..108 and range 100-104 this gives 1 and 5. A range
    // holding no channel keeps 0 and -1.
    int first = 0, last = -1;
    for (int k = 1; k <= N; ++k) {
      if (channels[k - 1] < ranges[r - 1].start || channels[k - 1] > ranges[r - 1].end) continue;
      if (first == 0) first = k;
      last = k;
    }
    lc.datapointindexfreqrange(r, 1) = first;
    lc.datapointindexfreqrange(r, 2) = last;
  }

  const int M = static_cast<int>(molecules.size());
  lc.totalnumberofmolecules = M;
  lc.moleculenames.allocate(M);
  for (int m = 1; m <= M; ++m) lc.moleculenames(m) = molecules[m - 1];
  // These tables are sized here but left for the loaders to fill.
  lc.isoratioconversiontable.allocate(M, M);
  lc.numtransfreqperobsfreq.allocate(M, N);

  const int C = static_cast<int>(components.size());
  lc.totalnumbercomponents = C;
  // lumoraparameter holds 16 rows per component, and only row 6, the velocity offset, is set here.
  lc.lumoraparameter.allocate(16, C);
  lc.compmoleculeindex.allocate(C);
  lc.kindofmolecule.allocate(C);
  lc.lteflag.allocate(C);
  lc.vofflimits.allocate(C, 3);
  for (int c = 1; c <= C; ++c) {
    const Component& k = components[c - 1];
    lc.compmoleculeindex(c) = k.molecule;
    lc.kindofmolecule(c) = k.kind;
    lc.lteflag(c) = k.lte ? 1 : 0;
    lc.lumoraparameter(6, c) = k.voff;
    // vofflimits column 1 holds the fit flag, and columns 2 and 3 hold the lower and upper limits.
    lc.vofflimits(c, 1) = k.fitflag;
    lc.vofflimits(c, 2) = k.lower;
    lc.vofflimits(c, 3) = k.upper;
  }
}

}  // namespace velor::testing

#include "reader_job.h"
#include "specdb/specdb.h"

namespace velor::testing {

std::string write_setup_database(const std::filesystem::path& path) {
  // The database holds every standard rotor plus one hand-written transition row for NOPF at
  // 110000 MHz. No partition function is added for NOPF.
  specdb::Database db(path.string());
  for (const auto& r : specdb::standard_rotors()) db.add_rotor(r);
  db.add_transition_row({std::string("NOPF"), 110000.0, -4.0, 1e-5, 0.0, 1.0, 3LL, std::string("u"), std::string("l")});
  return path.string();
}

void install_setup_job(const std::string& db) {
  ParamList p;
  p.text("VELORImportdbFilename", db);
  p.num("Number_Molecules", 3);
  p.text("VELORImportExpFileNames", "spectrum.dat");
  p.num("VELORImportStartFrequency", 100000).num("VELORImportEndFrequency", 120000).num("VELORImportStepFrequency", 500);
  // Repeating the start, end and step keys adds a second frequency range to the same observation
  // file.
  p.num("VELORImportStartFrequency", 200000).num("VELORImportEndFrequency", 240000).num("VELORImportStepFrequency", 500);
  p.num("VELORImportTelescopeSize", 30).num("VELORImportInterferrometerFlag", 0);
  // Each component fixes every parameter except V_off, which takes the given value and fit flag
  // within -10 .. 10.
  auto component = [&](double voff, double flag) {
    p.component()
        .num("T_rot", 20)
        .num("N_tot", 16)
        .num("V_width_Gauss", 3, 0, 0.1, 10)
        .num("V_off", voff, flag, -10, 10)
        .num("LayerDistance", 1000);
  };
  p.molecule("CO", 1, 1);
  component(0, 1);
  p.molecule("13CO", 2, 1);
  component(2, 0);
  p.molecule("NOPF", 3, 1);
  component(0, 0);
  // Starting at 100000 MHz, 301 channels of 500 MHz reach 100000 + 300 * 500 = 250000 MHz, so both
  // ranges are covered.
  install(p, {channels(100000, 500, 301)});
}

}  // namespace velor::testing
