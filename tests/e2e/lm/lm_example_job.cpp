/*
 * Builds the line-model example job from one ordered parameter list of CO and 13CO entries, which
 * drives the registration file, the job's parameter table and the true-value spectrum.
 * write_example_job first loads the job with the example's own free set so that model_spectrum can
 * compute the observed spectrum from the truths through the global model state. It then reloads
 * the parameters with the options' free set, so the spectrum is the same for every free set. Noise
 * starts from a fixed seed, so noisy data repeat exactly between runs, and read_result_table
 * parses a written result file's status and trailing parameter rows.
 */
#include "lm_example_job.h"

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "algorithms/driver_frame.h"
#include "fixtures/jobs/job_writer.h"
#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/setup.h"
#include "lumora/spectrum/model_evaluation.h"
#include "lumora/spectrum/teardown.h"
#include "specdb/specdb.h"
#include "starter/job_files.h"

namespace velor::lmjob {

namespace {

namespace fs = std::filesystem;

// Text given to every numeric entry in place of a string value; set_parameters uses it whenever an
// entry's text is empty.
const std::string kNumeric = "nUMnUMnUMnUM";

// One named parameter of the list; names repeat across ranges and molecules, and entries are told
// apart only by position.
struct Entry {
  std::string name;
  double start = 0.0;  // the job's value when free
  double truth = 0.0;  // the value that made the spectrum; a fixed entry holds it
  bool free = false;   // in the example's own free set
  std::optional<std::array<double, 2>> limits;  // when free; none: never free
  std::string text;    // empty: a numeric entry
};

// Each call appends one Entry, and the append order is the parameter's 1-based index in the job,
// the registration and the result table.
class List {
 public:
  // A fixed entry that no free set may free: start and truth both take the value, and there are no
  // limits.
  List& num(const std::string& name, double value) {
    entries.push_back({name, value, value, false, std::nullopt, ""});
    return *this;
  }
  // A fixed entry that a free set may free within [lower, upper].
  List& num(const std::string& name, double value, double lower, double upper) {
    entries.push_back({name, value, value, false, std::array{lower, upper}, ""});
    return *this;
  }
  // An entry of the own free set: the job starts it at `start`, while the spectrum is made with
  // `truth`.
  List& fit(const std::string& name, double start, double truth, double lower, double upper) {
    entries.push_back({name, start, truth, true, std::array{lower, upper}, ""});
    return *this;
  }
  // A text entry is never free, and its numbers stay zero.
  List& text(const std::string& name, const std::string& t) {
    entries.push_back({name, 0, 0, false, std::nullopt, t});
    return *this;
  }
  std::vector<Entry> entries;
};

// Made-up noise: a fixed linear congruential sequence through Box-Muller.
class Noise {
 public:
  // Each call consumes two uniforms and returns one standard normal value; u1 is floored at 1e-300
  // so the log never sees zero.
  double gauss() {
    const double u1 = std::max(uniform(), 1e-300), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.141592653589793 * u2);
  }

 private:
  double uniform() {
    // A 64-bit linear congruential step, which wraps modulo 2^64 through unsigned arithmetic.
    s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits divided by 2^53 give a double in [0, 1).
    return static_cast<double>(s_ >> 11) / 9007199254740992.0;
  }
  // Fixed seed: every new Noise yields the same sequence, so the same options give the same noisy
  // data.
  unsigned long long s_ = 20240611ull;
};

List parameter_list(const std::string& db, const std::vector<std::array<double, 2>>& ranges, double step) {
  List p;
  p.text("VELORImportdbFilename", db);
  p.num("Number_Molecules", 2);
  p.text("VELORImportExpFileNames", "spectrum.dat");
  // One start, end and step per range; with two ranges each of these names occurs twice, and
  // numbered_names numbers them [[1]] and [[2]].
  for (const auto& r : ranges)
    p.num("VELORImportStartFrequency", r[0]).num("VELORImportEndFrequency", r[1]).num("VELORImportStepFrequency",
                                                                                        step);
  p.num("VELORImportTelescopeSize", 30).num("VELORImportInterferrometerFlag", 0);
  p.num("VELORImportBackgroundTemperature", 2.0);
  p.text("Molecule_Name", "CO").num("Molecule_Inex", 1).num("Number_MolLine", 1);
  p.num("MolfitFileFormatVersion", 0);
  // CO's single component has four entries of the own free set, whose start values differ from
  // their truths, and a source_size that a free set may free.
  p.fit("T_rot", 25.0, 30.0, 5.0, 100.0)
      .fit("N_tot", 16.5, 16.8, 14.0, 19.0)
      .fit("V_width_Gauss", 2.5, 2.2, 0.5, 10.0)
      .fit("V_off", 0.3, 0.7, -10.0, 10.0)
      .num("source_size", 20, 1.0, 100.0)
      .num("source_center_x", 0.0)
      .num("LayerDistance", 1000);
  p.text("Molecule_Name", "13CO").num("Molecule_Inex", 2).num("Number_MolLine", 1);
  p.num("MolfitFileFormatVersion", 0);
  // In 13CO's component only N_tot belongs to the own free set; the rest hold their truths but
  // carry limits, so a free set may free them.
  p.num("T_rot", 30.0, 5.0, 100.0)
      .fit("N_tot", 15.8, 15.5, 13.0, 18.0)
      .num("V_width_Gauss", 2.2, 0.5, 10.0)
      .num("V_off", 0.7, -10.0, 10.0)
      .num("source_size", 20, 1.0, 100.0)
      .num("LayerDistance", 1000);
  return p;
}

// Numbers the names the way the registration reader does: the k-th
// occurrence of a name is name[[k]].
std::vector<std::string> numbered_names(const List& p) {
  std::map<std::string, int> seen;
  std::vector<std::string> names;
  // For example, the second VELORImportStartFrequency entry becomes
  // VELORImportStartFrequency[[2]].
  for (const Entry& e : p.entries) names.push_back(e.name + "[[" + std::to_string(++seen[e.name]) + "]]");
  return names;
}

void write_registration(const fs::path& dir, const List& p) {
  fixtures::InputRegistration reg;
  reg.fit_function_in = "example.in";
  int line = 0;
  for (const Entry& e : p.entries)
    reg.parameters.push_back({line++, 0, e.name, e.text.empty() ? "ES20.12" : "A", e.name + " = ", "", "true"});
  fixtures::write_input_registration(dir, 1, reg);
}

// Puts the list into the job with `free` as the free set: a free entry at
// its start value within its limits, a fixed one at its true value.
void set_parameters(JobArgs& job, const List& p, const std::vector<std::string>& names,
                    const std::vector<bool>& free) {
  for (size_t i = 0; i < p.entries.size(); ++i) {
    const Entry& e = p.entries[i];
    // value() throws for an entry made without limits; write_example_job calls check_free_set
    // before the second call, so such a free set becomes an invalid_argument that names the
    // parameter.
    const std::array<double, 2> limits = free[i] ? e.limits.value() : std::array{0.0, 0.0};
    // The index is i + 1. A free entry starts at its start value with flag 1, and a fixed one
    // holds its truth with flag 0.
    fixtures::set_parameter(job, static_cast<int>(i) + 1, names[i], e.text.empty() ? kNumeric : e.text,
                            free[i] ? e.start : e.truth, free[i] ? 1.0 : 0.0, limits[0], limits[1]);
  }
}

// Rejects a free set that frees an entry made without limits, that is, a text entry or a plain
// fixed number.
void check_free_set(const List& p, const std::vector<std::string>& names, const std::vector<bool>& free) {
  for (size_t i = 0; i < p.entries.size(); ++i)
    if (free[i] && !p.entries[i].limits)
      throw std::invalid_argument("parameter " + names[i] + " (" + std::to_string(i + 1) +
                                  ") cannot be free in the example job");
}

// The line model's spectrum of the true values at every observed channel.
std::vector<double> model_spectrum(const JobArgs& job, const List& p) {
  // The job values and observations go into the global state as the Levenberg-Marquardt driver's
  // profile stores them.
  store_job_values(job, 1);
  store_observations(job, driver_profile(DriverKind::LevenbergMarquardt));
  Variables& V = variables;
  V.printflag = 0;  // the set-up is quiet here; the fit shows it
  V.paramset = job.parametersetorg;
  V.fitparametername = job.fitparameternamelocal;
  V.fitparametervalue = job.fitparametervaluelocal;
  std::vector<double> truth;
  // The truths of the own free set, in list order; they match the job only because the caller set
  // the job with that same free set just before.
  for (const Entry& e : p.entries)
    if (e.free) truth.push_back(e.truth);
  V.numberfreeparameter = static_cast<int>(truth.size());
  V.converterinfit.allocate(static_cast<int>(truth.size()));
  // Maps the k-th free value to its list index by scanning the flag row. With the own free set at
  // positions 17 to 20 and 29 of this 33-entry list, this gives converterinfit(1..5) = 17, 18, 19,
  // 20, 29.
  for (int i = 1, k = 0; i <= V.parameternumber; ++i)
    if (V.paramset(2, i) == 1.0) V.converterinfit(++k) = i;
  LumoraCore& lc = lumoracore;
  lc.parallelizationmethod = "MPI";
  lc.integrationflag = true;
  // Builds lumoracore's component and molecule tables from the stored job; the call below depends
  // on them.
  lumorainitvar();
  double chi2 = 0.0;
  Array<double, 1> list(lc.totalnumberdatapoints);
  // One model evaluation at the truths fills list with one value per observed channel; chi2 is not
  // used afterwards.
  modelcalcspectrum(static_cast<int>(truth.size()), truth, 1, lc.totalnumbercomponents, chi2, lc.compmoleculeindex,
                    lc.lumoraparameter, lc.totalnumberofmolecules, lc.isoratioconversiontable,
                    lc.totalnumberdatapoints, list, 0);
  std::vector<double> values(list.storage().begin(), list.storage().end());
  int status = 0;
  // Frees the model's buffers and resets all three globals, so the fit that runs afterwards does
  // not see this evaluation's state.
  lumoraparamfree(status);
  variables.reset();
  functioncalling.reset();
  lumoracore.reset();
  return values;
}

}  // namespace

ExampleJob write_example_job(const fs::path& root, const Options& o) {
  ExampleJob ex;
  // The database, the job files and the registration all go into job_<jobid> under root.
  ex.dir = root / ("job_" + std::to_string(o.jobid));
  fs::create_directories(ex.dir);
  const std::string db = (ex.dir / "lines.db").string();
  {
    specdb::Database d(db);
    d.add_rotor(specdb::standard_rotor("CO"));
    d.add_rotor(specdb::standard_rotor("13CO"));
  }
  const int n = o.channels_per_range;
  // Each range holds n channels of 0.1 MHz centred on a line; with n = 121, half = 0.5 * 0.1 * 120
  // = 6 MHz on each side.
  const double step = 0.1, half = 0.5 * step * (n - 1);
  std::vector<std::array<double, 2>> ranges;
  // Range 1 lies around the 13CO line and range 2 around the CO line.
  for (const char* mol : {"13CO", "CO"}) {
    // whole channels around the line, so that the ranges are reproducible
    const double centre = std::round(specdb::transition_frequency_mhz(specdb::standard_rotor(mol), 1) * 10.0) / 10.0;
    ranges.push_back({centre - half, centre + half});
  }
  const List p = parameter_list(db, ranges, step);
  const int np = static_cast<int>(p.entries.size());

  fixtures::JobSizes sz;
  sz.numberexpfiles = 1;
  // Both ranges share one observation file of 2n points.
  sz.maxexplength = 2 * n;
  sz.maxcolx = 1;
  sz.maxcoly = 1;
  sz.maxnumberranges = 2;
  sz.parameternumber = np;
  sz.qualitylimit = o.qualitylimit;
  sz.jobid = o.jobid;
  JobArgs& job = ex.job;
  job = fixtures::make_job(sz);
  fixtures::apply_run_options(job, o);
  // Version and gradient_variation go into settings 2 and 3 only when the options give no
  // algorithm settings of their own.
  if (!o.algorithmsettings) {
    job.algorithmsettings(2) = o.version;
    job.algorithmsettings(3) = o.gradient_variation;
  }
  job.numberinputfiles = 1;
  job.numberoutputfiles = 0;
  job.maxinputlines = np;
  job.maxparameter = 1;
  job.fitlog = (ex.dir / "fit.log").string();
  job.xaxislabel = "Frequency [MHz]";
  job.yaxislabel = "T_mb [K]";
  job.lengthexpdataorg(1) = 2 * n;
  job.numberxcolumnsorg(1) = 1;
  job.numberycolumnsorg(1) = 1;
  job.numberrangesorg(1) = 2;
  // Range r (0-based) holds points r*n+1 to r*n+n; with n = 121, range 2's first channel is point
  // 122.
  for (int r = 0; r < 2; ++r) {
    job.minrangeorg(1, r + 1, 1) = ranges[r][0];
    job.maxrangeorg(1, r + 1, 1) = ranges[r][1];
    for (int j = 0; j < n; ++j) {
      const int point = r * n + j + 1;
      job.expdataxorg(1, point, 1) = ranges[r][0] + step * j;
      job.expdataerrororg(1, point, 1) = o.error;
    }
  }
  const std::vector<std::string> names = numbered_names(p);
  std::vector<bool> own;
  for (const Entry& e : p.entries) own.push_back(e.free);
  set_parameters(job, p, names, own);  // the spectrum is that of the example's own free set
  // The options' free set, which may differ from the own one.
  const std::vector<bool> free = fixtures::free_parameters(job, o, own);
  check_free_set(p, names, free);
  const std::vector<double> spectrum = model_spectrum(job, p);
  // A spectrum of any length other than 2n means the model did not cover every channel.
  if (static_cast<int>(spectrum.size()) != 2 * n) throw std::runtime_error("the model gave no spectrum");
  // Reloads the parameters with the options' free set, so the fit starts from those values while
  // the data stay the spectrum of the truths.
  set_parameters(job, p, names, free);
  for (int i = 1; i <= np; ++i)
    if (free[i - 1]) ex.free.push_back({names[i - 1], i, p.entries[i - 1].truth, p.entries[i - 1].start});
  Noise noise;
  // A single fresh Noise draws one value per channel in point order; with noise 0 the data are the
  // exact model spectrum.
  for (int point = 1; point <= 2 * n; ++point)
    job.expdatayorg(1, point, 1) = spectrum[point - 1] + (o.noise > 0.0 ? o.noise * noise.gauss() : 0.0);

  fixtures::write_job_files(root, job);
  write_registration(ex.dir, p);
  ex.arguments = fixtures::command_line(job);
  return ex;
}

ResultTable read_result_table(const fs::path& result_file, int parameternumber) {
  std::ifstream in(result_file);
  if (!in) throw std::runtime_error("cannot read " + result_file.string());
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ResultTable t;
  // An empty file gives status -1 and no rows.
  if (lines.empty()) return t;
  t.status = std::stoi(lines.front());
  // With fewer lines than parameternumber, every line, including the status line, is read as a
  // row.
  for (size_t i = lines.size() - std::min<size_t>(lines.size(), parameternumber); i < lines.size(); ++i) {
    std::istringstream s(lines[i]);
    std::array<double, 4> row{};
    for (double& v : row) s >> v;
    t.rows.push_back(row);
  }
  return t;
}

}  // namespace velor::lmjob
