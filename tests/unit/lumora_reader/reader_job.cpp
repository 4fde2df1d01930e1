/*
 * Builds parameter-reader jobs for the unit tests and runs the reader on them. ParamList collects
 * named entries through chained calls; each entry has a value, a fit flag, bounds, text and an
 * optional note. install resets the module `variables` (and by default `lumoracore`) and writes
 * into them the spectra, the entries and the count of free parameters. run_reader calls install
 * first, because install resets `variables`, and only then sets the print, log and method
 * settings. It then sends the standard and log streams into string buffers, turns fatal stops into
 * FatalError and calls getlumoraparameter. Before returning, it points the streams back to nullptr
 * and hands back the captured text.
 */
#include "reader_job.h"

#include <algorithm>
#include <stdexcept>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/parameter_reader.h"
#include "support/messages.h"

namespace velor::testing {

// Appends one numeric entry. install copies value, flag, lower and upper into paramset rows 1 to 4
// and adds the flag to the free-parameter count.
ParamList& ParamList::num(const std::string& name, double value, double flag, double lower,
                          double upper) {
  entries_.push_back({name, value, flag, lower, upper, ""});
  return *this;
}

ParamList& ParamList::text(const std::string& name, const std::string& text) {
  // Text entries keep value and flag at zero, so they never count as free parameters.
  entries_.push_back({name, 0.0, 0.0, 0.0, 0.0, text});
  return *this;
}

ParamList& ParamList::note(const std::string& name, const std::string& sentence) {
  // Searches from the back, so the latest entry with this name gets the note. With two
  // "IsoMolecule" entries, only the second is changed.
  const auto it = std::find_if(entries_.rbegin(), entries_.rend(),
                               [&](const ParamEntry& e) { return e.name == name; });
  if (it == entries_.rend()) throw std::invalid_argument("no entry " + name + " to note");
  it->note = sentence;
  return *this;
}

// Appends three entries in a fixed order: the name, the index under the key as spelled here, and
// the component count. The last num is returned so the chain can go on.
ParamList& ParamList::molecule(const std::string& name, int index, int components) {
  text("Molecule_Name", name);
  num("Molecule_Inex", index);
  return num("Number_MolLine", components);
}

// Opens one file block with a single range and a fixed step of 0.5. The interferometer flag is
// appended last; the reader tests treat it as the end of the file's block.
ParamList& ParamList::file_with_range(double start, double end, double telescope) {
  text("VELORImportExpFileNames", "spectrum.dat");
  num("VELORImportStartFrequency", start);
  num("VELORImportEndFrequency", end);
  num("VELORImportStepFrequency", 0.5);
  num("VELORImportTelescopeSize", telescope);
  return num("VELORImportInterferrometerFlag", 0);
}

// For n channels, x[j] = first + step*j. For example, (100000, 0.5, 3) gives 100000, 100000.5 and
// 100001.
std::vector<double> channels(double first, double step, int n) {
  std::vector<double> x(n);
  for (int j = 0; j < n; ++j) x[j] = first + step * j;
  return x;
}

void install(const ParamList& list, const Spectra& spectra, bool reset_model) {
  // Clears `variables` so that arrays and counts from an earlier job cannot leak into this one.
  variables.reset();
  if (reset_model) lumoracore.reset();
  Variables& v = variables;
  const int nf = static_cast<int>(spectra.size());
  // nl starts at 1, so the x/y/e arrays get at least one channel row even with no spectra or only
  // empty ones. For {{}, 3 channels}, nf=2 and nl=3.
  int nl = 1;
  for (const auto& s : spectra) nl = std::max(nl, static_cast<int>(s.size()));
  v.numberexpfiles = nf;
  v.maxexplength = nl;
  v.maxcolx = 1;
  v.maxcoly = 1;
  v.lengthexpdata.allocate(nf);
  v.expdatax.allocate(nf, nl, 1);
  v.expdatay.allocate(nf, nl, 1);
  v.expdatae.allocate(nf, nl, 1);
  for (int f = 1; f <= nf; ++f) {
    const auto& s = spectra[f - 1];
    // Each file keeps its own length; rows past a shorter file's length are never written here.
    v.lengthexpdata(f) = static_cast<int>(s.size());
    for (int j = 1; j <= static_cast<int>(s.size()); ++j) {
      v.expdatax(f, j, 1) = s[j - 1];
      // Intensity is the channel number and the error is 0.1 times it, so the third channel gets
      // y=3 and e=0.3.
      v.expdatay(f, j, 1) = j;
      v.expdatae(f, j, 1) = 0.1 * j;
    }
  }
  // Jobs announce their molecule count; a list that does not gets one at its
  // end (the key is read wherever it stands).
  std::vector<ParamEntry> e = list.entries();
  // Returns a predicate that matches entries whose name equals `key`.
  const auto named = [](const char* key) {
    return [key](const ParamEntry& x) { return x.name == key; };
  };
  // The appended count is the number of Molecule_Name entries. Two molecule() calls give
  // Number_Molecules 2. An explicit entry is left as it is, even if it disagrees.
  if (std::none_of(e.begin(), e.end(), named("Number_Molecules")))
    e.push_back({"Number_Molecules",
                 static_cast<double>(std::count_if(e.begin(), e.end(), named("Molecule_Name")))});
  // np includes any Number_Molecules entry appended above.
  const int np = static_cast<int>(e.size());
  v.parameternumber = np;
  v.paramset.allocate(4, np);
  v.fitparametername.allocate(np);
  v.fitparametervalue.allocate(np);
  double nfit = 0;
  for (int i = 1; i <= np; ++i) {
    v.paramset(1, i) = e[i - 1].value;
    v.paramset(2, i) = e[i - 1].flag;
    v.paramset(3, i) = e[i - 1].lower;
    v.paramset(4, i) = e[i - 1].upper;
    v.fitparametername(i) = e[i - 1].name;
    v.fitparametervalue(i) = e[i - 1].text;
    nfit += e[i - 1].flag;
  }
  // The notes array is allocated only when at least one entry has a non-empty note; otherwise it
  // stays as the reset left it.
  if (std::any_of(e.begin(), e.end(), [](const ParamEntry& x) { return !x.note.empty(); })) {
    v.fitparameternumbermissing.allocate(np);
    for (int i = 1; i <= np; ++i) v.fitparameternumbermissing(i) = e[i - 1].note;
  }
  // Flags are summed as doubles and truncated here. For example, flags 1, 1 and 0.5 give 2.5,
  // which becomes 2.
  v.numberfreeparameter = static_cast<int>(nfit);
}

ReaderRun run_reader(const ParamList& list, const Spectra& spectra, bool printflag, bool logflag,
                     const std::string& method) {
  // install resets lumoracore too, so every run starts from a fresh model state.
  install(list, spectra);
  variables.printflag = printflag;
  variables.logflag = logflag;
  lumoracore.parallelizationmethod = method;
  // The buffers live only in this call, so the streams are pointed back to nullptr before
  // returning.
  std::ostringstream out, err, log;
  set_std_streams(&out, &err);
  set_log_stream(&log);
  set_fatal_throws(true);
  ReaderRun run;
  try {
    getlumoraparameter();
  } catch (const FatalError& e) {
    run.stopped = true;
    run.stop_message = e.what();
  }
  // Reached both after a normal return and after a caught FatalError.
  set_std_streams(nullptr, nullptr);
  set_log_stream(nullptr);
  run.out = out.str();
  run.err = err.str();
  run.log = log.str();
  return run;
}

}  // namespace velor::testing
