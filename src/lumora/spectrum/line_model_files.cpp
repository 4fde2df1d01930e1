/*
 * Writes the readable output of one evaluation, range by range: the model-spectrum records always
 * and, under the flags, the emission/absorption blocks of every distance layer, the beam and dust
 * log lines, the per-component intensity and optical-depth files and rows of one shared transition
 * file. write_line_model_files drives the ranges in order. EvaluationFiles holds every file by
 * name for the whole call, so a name met again in a later range or by another component gets its
 * block appended instead of overwriting the earlier one. All files are closed before the
 * isotopologue-ratio lines go to the log, and the spectrum channel is flushed last.
 */
#include "lumora/spectrum/line_model_files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lumora/lumoracore.h"
#include "lumora/spectrum/isotopologue_slots.h"
#include "lumora/spectrum/output_streams.h"
#include "support/channels.h"
#include "support/format.h"
#include "support/text.h"

namespace velor {

namespace {

const char* const kSpectrumFile = "the model spectrum file";
const char* const kLogFile = "the log file";

std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// A number written into a 30-character text, left-adjusted and trimmed.
std::string number_text(long long v) { return trim(fmt_i(v, 30)); }

std::string es(double v, int w, int d, int e = 0) { return fmt_es(v, w, d, e); }

// The files of one evaluation. Each is opened from its beginning the first
// time the evaluation writes it and appended to afterwards, so blocks that
// share a file follow one another instead of replacing each other. Only a
// regular file is closed after its block and opened again for the next: a
// FIFO or a device in a file's place stays open to the end of the
// evaluation, since opening it again can wait for a reader that has gone.
class EvaluationFiles {
 public:
  // try_emplace inserts a closed file only for a name not seen before. `first` then makes open
  // start the file afresh, while a later open of the same name, after end_block closed it, appends
  // the new block.
  OutputFile& open(const std::string& name) {
    const auto [it, first] = files_.try_emplace(name);
    OutputFile& f = it->second;
    if (!f.is_open()) f.open(name, !first);
    return f;
  }
  // The end of a block of `f`.
  void end_block(OutputFile& f) {
    // A file left open here is found still open by the next open of its name, which then returns
    // it without reopening.
    if (f.keeps_its_content()) f.close();
  }
  // Every file still open is closed and checked.
  void close_all() {
    for (auto& [name, f] : files_) f.close();
  }

 private:
  // Keyed by file name, so components or ranges whose names coincide write into the same file.
  std::map<std::string, OutputFile> files_;
};

// What the files of one component and isotopologue slot are called and say.
struct SlotNames {
  std::string display;     // molecule name (trimmed)
  std::string file_part;   // the name as part of a file name
  int number = 0;          // the component among those of its molecule
  int total = 0;           // components of its molecule
  int layer = 0;           // distance layer holding the component (local overlap)
  std::string number_text; // layer (local overlap) or component number
};

// k is the slot's molecule; a k outside 1..moleculenames gives an empty display name. number
// counts the components of c's molecule up to and including c, so the second of three such
// components gets number 2 and total 3.
SlotNames slot_names(const EvaluationCopies& ev, int c, int k) {
  const auto& lc = lumoracore;
  SlotNames s;
  s.display = k >= 1 && static_cast<size_t>(k) <= lc.moleculenames.size() ? trim(lc.moleculenames(k)) : "";
  s.file_part = file_name_part(s.display);
  const int m = ev.copycompmoleculeindex(c);
  for (int j = 1; j <= ev.ncomp; ++j) {
    if (ev.copycompmoleculeindex(j) != m) continue;
    ++s.total;
    if (j <= c) ++s.number;
  }
  // layer is the first distance layer whose row of distanceorderingarray holds c, and stays 0 when
  // none does.
  for (int d = 1; d <= lc.numberdistances && s.layer == 0; ++d)
    for (int col = 1; col <= ev.ncomp; ++col)
      if (lc.distanceorderingarray(d, col) == c) s.layer = d;
  // With local overlap the files are named by layer, so components of one molecule in the same
  // layer share their files and append blocks to them.
  s.number_text = number_text(lc.localoverlapflag ? s.layer : s.number);
  return s;
}

std::string component_file_name(const char* kind, const SlotNames& s) {
  const char* what = lumoracore.localoverlapflag ? "__distance__" : "__comp__";
  return std::string(kind) + s.file_part + what + s.number_text + ".dat";
}

void write_component_header(OutputFile& f, const SlotNames& s, bool intensity) {
  const auto& lc = lumoracore;
  f.write("name of current molecule = " + s.display);
  if (lc.localoverlapflag)
    f.write("current distance = " + fmt_i(s.layer, 10) + "total number of distances = " +
            fmt_i(lc.numberdistances, 10));
  else
    f.write("current component = " + fmt_i(s.number, 10) + "total number of components = " + fmt_i(s.total, 10));
  if (intensity)
    f.write(blanks(10) + "Frequency [MHz]:" + blanks(21) + "T_mb [K]:");
  else
    f.write(blanks(10) + "Frequency [MHz]:" + blanks(26) + "tau:");
}

// Record formats of the channel rows.
const Format& channel_format() {
  // Parsed once, on first use, and shared by every later call.
  static const Format f = Format::parse("(1x, ES25.10, 5x, ES25.15E3)");
  return f;
}
const Format& emsabs_format() {
  static const Format f = Format::parse("(1x, ES25.10, 5x, ES25.15E3, 5x, ES25.15E3)");
  return f;
}
const Format& spectrum_format() {
  static const Format f = Format::parse("(1x, ES25.10, 1x, ES25.16E3)");
  return f;
}

std::string channel_record(double frequency, double value) { return channel_format().write({frequency, value}); }

// The channel of the range nearest to nu (the first on ties; distances that
// are not a number are passed over, and when all are the first channel wins).
int nearest_channel(int first, int last, double nu) {
  const auto& obs = lumoracore.observationaldatalist;
  int best = first;
  bool found = false;
  double dmin = 0.0;
  for (int p = first; p <= last; ++p) {
    const double d = std::fabs(nu - obs(p, 1));
    // Without this skip, a NaN distance at the first channel would set dmin to NaN, after which no
    // d < dmin holds and no later channel could win.
    if (std::isnan(d)) continue;
    // Strict < keeps the earlier of two equally near channels.
    if (!found || d < dmin) {
      best = p;
      dmin = d;
      found = true;
    }
  }
  return best;
}

std::string transition_header() {
  return blanks(4) + "% Trans. freq. (MHz):" + blanks(4) + "Doppler-shift freq. (MHz):" + blanks(16) +
         "Intensity (K):" + blanks(14) + "Integrated Int.:" + blanks(20) + "E_low (K):" + blanks(25) + "g_up:" +
         blanks(11) + "Einstein A (s^(-1):" + blanks(25) + "Quantum numbers of upper level:" + blanks(34) +
         "Quantum numbers of lower level:" + blanks(14) + "Molecule name:";
}

struct RangeContext {
  int l = 0, first = 0, last = 0;
};

void write_transitions(OutputFile& f, const RangeContext& rc, const EvaluationCopies& ev, int c, int slot, int k,
                       const SlotNames& s, const Array<double, 1>& modelfunclist) {
  const auto& lc = lumoracore;
  const int t_first = lc.moleculardataindices(rc.l, k, 1);
  const int t_last = lc.moleculardataindices(rc.l, k, 2);
  // A t_first below 1 means molecule k has no transitions in range l, so nothing is written.
  if (t_first < 1) return;
  // Only the first component of a molecule writes the rest frequency and the molecular-data
  // columns. Later ones write blanks of the same widths (25, and 3 × 30 = 90), which keeps the
  // columns aligned and lists each transition's data once.
  const bool leading = s.number == 1;
  // In these modes no per-peak integrated intensity is written; a right-aligned dash fills its
  // column.
  const bool no_integral = lc.subbeamdescriptionflag || lc.localoverlapflag;
  for (int t = t_first; t <= t_last; ++t) {
    const double rest = lc.moleculardata(t, 1);
    // Shifted by the range's global velocity plus the component's (row 6): a velocity sum of 1e-4
    // times kSpeedOfLight moves a 100000 MHz line to 99990 MHz.
    const double shifted = (1.0 - (lc.globalvlsr(rc.l) + ev.row(6, c)) / kSpeedOfLight) * rest;
    std::string rec = leading ? es(rest, 25, 15) : blanks(25);
    rec += blanks(5) + es(shifted, 25, 15);
    // The intensity column is the full model value at the channel nearest the shifted centre.
    rec += blanks(5) + es(modelfunclist(nearest_channel(rc.first, rc.last, shifted)), 25, 15);
    // intensityperpeak is indexed by the transition's position within the molecule's block of
    // range l, counted from 1.
    rec += blanks(5) + (no_integral ? right_align("-", 25) : es(lc.intensityperpeak(rc.l, c, slot, t - t_first + 1), 25, 15));
    if (leading)
      rec += blanks(5) + es(lc.moleculardata(t, 3), 25, 15) + blanks(5) + es(lc.moleculardata(t, 4), 25, 15) +
             blanks(5) + es(lc.moleculardata(t, 2), 25, 15);
    else
      rec += blanks(90);
    // The set-up keeps the upper level's text in lowerqnstring.
    rec += blanks(5) + fixed(lc.lowerqnstring(t), 60) + blanks(5) + fixed(lc.upperqnstring(t), 60) + blanks(5) +
           pad(s.display, 40);
    f.write(rec);
  }
}

void write_beam_lines(std::ostream& log, const RangeContext& rc) {
  const auto& lc = lumoracore;
  // One record at the first and one at the last channel of the range.
  for (int p : {rc.first, rc.last}) {
    const double nu = lc.observationaldatalist(p, 1);
    // Beam FWHM from telescope size and channel frequency; the factors 57.29577951308232 and 3600
    // turn radians into arcsec.
    const double beam = 365.74679876 / (lc.telescopesize(rc.l) * nu) * 57.29577951308232 * 3600.0;
    const char* end = p == rc.first ? "Beginning of frequency range" : "End of frequency range";
    write_channel_record(log, kLogFile, std::string(end) + " (\\nu = " + trim(fmt_f(nu, 25, 3)) + " MHz):");
    write_channel_record(log, kLogFile, " ");
    write_channel_record(log, kLogFile,
                         "  Telescope beam FWHM size:                       \\theta_T (\\nu) = " +
                             trim(fmt_f(beam, 18, 5)) + "arcsec");
    write_channel_record(log, kLogFile, " ");
  }
}

void write_dust_lines(std::ostream& log, const RangeContext& rc, int c, const SlotNames& s) {
  const auto& td = lumoracore.tdpercomparray;
  write_channel_record(log, kLogFile, " ");
  write_channel_record(log, kLogFile, "Molecule: " + s.display + ", component: " + s.number_text);
  write_channel_record(log, kLogFile,
                       "  Dust temperature (beginning of frequency range):       T_d (\\nu_{min}) = " + blanks(5) +
                           fmt_f(td(rc.first, c), 15, 5) + " K");
  write_channel_record(log, kLogFile,
                       "  Dust temperature (end of frequency range):             T_d (\\nu_{max}) = " + blanks(5) +
                           fmt_f(td(rc.last, c), 15, 5) + " K");
}

void write_emsabs_files(EvaluationFiles& files, const RangeContext& rc) {
  const auto& lc = lumoracore;
  const auto& obs = lc.observationaldatalist;
  // One block per layer and range. Because the name comes from the layer's distance, later ranges
  // append to the same file, and layers whose distances format alike share one file.
  for (int d = 1; d <= lc.numberdistances; ++d) {
    OutputFile& f = files.open(emsabs_output_name(lc.puredistances(d)));
    f.write("current distance = " + fmt_i(d, 10));
    f.write("total number of distances = " + fmt_i(lc.numberdistances, 10));
    f.write(blanks(10) + "Frequency [MHz]:" + blanks(21) + "Emission:" + blanks(19) + "Absorption:");
    for (int i = rc.first; i <= rc.last; ++i)
      f.write(emsabs_format().write({obs(i, 1), lc.tauemabsarray(i, d, 1), lc.tauemabsarray(i, d, 2)}));
    files.end_block(f);
  }
}

// Grows each file-name table to at least ncomp entries (at least one); a table already large
// enough is left as it is.
void ensure_name_tables(int ncomp) {
  auto& lc = lumoracore;
  if (!lc.intcompfilename.allocated() || static_cast<int>(lc.intcompfilename.size()) < ncomp)
    lc.intcompfilename.allocate(std::max(ncomp, 1));
  if (!lc.taucompfilename.allocated() || static_cast<int>(lc.taucompfilename.size()) < ncomp)
    lc.taucompfilename.allocate(std::max(ncomp, 1));
}

void write_component_files(EvaluationFiles& files, OutputFile& transitions, std::ostream& log,
                           const RangeContext& rc, const EvaluationCopies& ev,
                           const Array<double, 1>& modelfunclist) {
  auto& lc = lumoracore;
  const auto& obs = lc.observationaldatalist;
  std::vector<int> slots;
  // Slots come from isotopologue_slots, so slot numbers match the third index of intpercomparray
  // and taupercomparray.
  for (int c = 1; c <= ev.ncomp; ++c) {
    isotopologue_slots(ev, c, slots);
    for (int slot = 1; slot <= static_cast<int>(slots.size()); ++slot) {
      const int k = slots[static_cast<size_t>(slot - 1)];
      const SlotNames s = slot_names(ev, c, k);
      // Dust lines are logged once per slot, except under sub-beam description or when tbflag of
      // the range is set.
      if (!lc.subbeamdescriptionflag && !lc.tbflag(rc.l)) write_dust_lines(log, rc, c, s);
      // The name tables hold one entry per component, so after the slot loop they keep the names
      // of c's last slot.
      lc.intcompfilename(c) = component_file_name("intensity__", s);
      OutputFile& intensity = files.open(lc.intcompfilename(c));
      write_component_header(intensity, s, true);
      lc.taucompfilename(c) = component_file_name("optical_depth__", s);
      OutputFile& depth = files.open(lc.taucompfilename(c));
      write_component_header(depth, s, false);
      for (int i = rc.first; i <= rc.last; ++i) {
        intensity.write(channel_record(obs(i, 1), lc.intpercomparray(i, c, slot)));
        depth.write(channel_record(obs(i, 1), lc.taupercomparray(i, c, slot)));
      }
      // This slot's transition rows follow in the shared transition file, whose header was written
      // once before the ranges.
      write_transitions(transitions, rc, ev, c, slot, k, s, modelfunclist);
      // Closing after each block lets the next slot, component or range reopen the same name and
      // append.
      files.end_block(depth);
      files.end_block(intensity);
    }
  }
}

void write_iso_ratios(std::ostream& log, const EvaluationCopies& ev) {
  const auto& names = lumoracore.moleculenames;
  const auto name = [&](int m) {
    return m >= 1 && static_cast<size_t>(m) <= names.size() ? trim(names(m)) : std::string();
  };
  for (const char* line : {" ", " ", "Used iso ratios:", " "}) write_channel_record(log, kLogFile, line);
  write_channel_record(log, kLogFile,
                       blanks(4) + "Isotopologue:" + blanks(27) + "Iso-master:" + blanks(44) + "Iso-ratio:");
  write_channel_record(log, kLogFile, " ");
  // Each molecule pair is visited once with i below j, and the table is read as (isotopologue j,
  // master i).
  for (int i = 1; i <= ev.nmol; ++i)
    for (int j = i + 1; j <= ev.nmol; ++j) {
      const double ratio = ev.copyisoratioconversiontable(j, i);
      if (ratio == 0.0) continue;  // not a number counts as set
      write_channel_record(log, kLogFile,
                           blanks(4) + pad(name(j), 40) + blanks(10) + pad(name(i), 40) + blanks(10) +
                               es(ratio, 25, 5));
    }
}

}  // namespace

std::string file_name_part(std::string_view molecule_name) {
  std::string out(molecule_name);
  for (char& ch : out) {
    const unsigned char u = static_cast<unsigned char>(ch);
    // isalnum may accept letters above 127 in some locales; the u < 128 test keeps only ASCII
    // letters and digits.
    if (!(std::isalnum(u) && u < 128) && std::string_view("+=,._-").find(ch) == std::string_view::npos) ch = '_';
  }
  return out;
}

std::string emsabs_output_name(double distance) {
  return "emission_absorption____distance__" + file_name_part(trim(fmt_es(distance, 25, 15))) + ".dat";
}

void write_line_model_files(const Array<double, 1>& modelfunclist, const EvaluationCopies& ev) {
  const auto& lc = lumoracore;
  const auto& obs = lc.observationaldatalist;
  // The log channel exists only under alloutputfilesflag and log stays null otherwise. Every use
  // of *log below therefore sits behind that flag.
  std::ostream& spectrum = line_model_channel(channels::kSpectrum, kSpectrumFile);
  std::ostream* log = lc.alloutputfilesflag ? &line_model_channel(channels::kLineLog, kLogFile) : nullptr;
  EvaluationFiles files;
  OutputFile* transitions = nullptr;
  if (lc.alloutputfilesflag) {
    ensure_name_tables(ev.ncomp);
    // One transition file for the whole evaluation: its header is written once, and every range
    // and component adds rows.
    transitions = &files.open("transition_energies.dat");
    transitions->write(transition_header());
  }
  for (int l = 1; l <= lc.totalnumberoffrequencyranges; ++l) {
    RangeContext rc;
    rc.l = l;
    rc.first = lc.datapointindexfreqrange(l, 1);
    rc.last = lc.datapointindexfreqrange(l, 2);
    // Emission/absorption output depends on emabsflag alone, not on the all-output flag.
    if (lc.emabsflag) write_emsabs_files(files, rc);
    for (int i = rc.first; i <= rc.last; ++i)
      write_channel_record(spectrum, kSpectrumFile, spectrum_format().write({obs(i, 1), modelfunclist(i)}));
    if (!lc.alloutputfilesflag) continue;
    if (!lc.interflag(l)) write_beam_lines(*log, rc);
    write_channel_record(*log, kLogFile, "");
    write_component_files(files, *transitions, *log, rc, ev, modelfunclist);
  }
  // Closes the regular files left open and any FIFO or device kept open through the ranges.
  files.close_all();
  if (lc.isoflag && lc.alloutputfilesflag) write_iso_ratios(*log, ev);
  flush_channel(spectrum, kSpectrumFile);
}

}  // namespace velor
