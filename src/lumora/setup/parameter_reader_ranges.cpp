// Second pass of the parameter reader: frequency ranges with their
// observation settings, the list of observed channels, and the channels of
// each range (followed by the range's dust and background files).
#include <algorithm>
#include <cmath>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "lumora/setup/parameter_reader_steps.h"
#include "support/format.h"
#include "support/text.h"

namespace velor::reader {

namespace {

// Position of the range and file keys within the second pass.
struct RangeCursor {
  int r = 0;  // current range
  int s = 0;  // current observation file
  int g = 0;  // last range closed by "VELORImportInterferrometerFlag"
};

// Keys that act on the current range need one to be open.
void require_range(const RangeCursor& cur, int i) {
  if (cur.r < 1)
    stop_entry(i, "The key " + entry_key(i) + " (parameter " + std::to_string(i) +
                      ") comes before the first VELORImportStartFrequency!");
}

// Sets every range of the current block (opened since the last
// interferometer flag) to `value`.
template <class T>
void set_block(Array<T, 1>& a, const RangeCursor& cur, T value) {
  for (int q = cur.g + 1; q <= cur.r; ++q) a(q) = value;
}

bool read_range_key(RangeCursor& cur, const std::string& key, int i) {
  LumoraCore& lc = lumoracore;
  const int r = cur.r;
  // Read only by the numeric keys: the file-name keys hold texts.
  const auto v = [i] { return entry_number(i); };
  if (key == "VELORImportEndFrequency") {
    require_range(cur, i);
    lc.endfrequency(r) = v();
  } else if (key == "VELORImportStepFrequency") {
    require_range(cur, i);
    lc.stepfrequency(r) = v();
  } else if (key == "VELORImportTBackFlag") {
    require_range(cur, i);
    lc.tbflag(r) = v() != 0.0;
  } else if (key == "VELORImportBackgroundTemperature") {
    require_range(cur, i);
    lc.backgroundtemperaturerange(r) = v();
  } else if (key == "VELORImportTemperatureSlope") {
    require_range(cur, i);
    lc.temperaturesloperange(r) = v();
  } else if (key == "VELORImportBackgroundFileName") {
    require_range(cur, i);
    if (std::string t = entry_text_width(i, 4096); !t.empty()) lc.backgroundfilennames(r) = t;
  } else if (key == "VELORImportHydrogenColumnDensity") {
    require_range(cur, i);
    lc.hydrogencolumndensityrange(r) = v();
    lc.dust_flag_range(r) = 1;
  } else if (key == "VELORImportDustBeta") {
    require_range(cur, i);
    lc.dustbetarange(r) = v();
  } else if (key == "VELORImportKappa") {
    require_range(cur, i);
    lc.kapparange(r) = v() * 2.0 * 1.66e-24 / 100.0;
  } else if (key == "VELORImportContPhenID") {
    require_range(cur, i);
    lc.contphen_range(1, r) = v();
    if (std::fabs(v()) > kTiny) lc.phen_flag_range(r) = 1;
  } else if (starts_with(key, "VELORImportContParam") && key.size() == 21 && key[20] >= '1' &&
             key[20] <= '5') {
    require_range(cur, i);
    lc.contphen_range(key[20] - '0' + 1, r) = v();
  } else if (key == "VELORImportDustFileName") {
    require_range(cur, i);
    if (std::string t = entry_text_width(i, 4096); !t.empty()) lc.dustfilennames(r) = t;
  } else {
    return false;
  }
  return true;
}

bool is_beam_key(const std::string& key) {
  return key == "VELORImportTelescopeSize" || key == "VELORImportTelescopeBMIN" ||
         key == "VELORImportTelescopeBMAJ" || key == "VELORImportTelescopeBPA";
}

bool read_block_key(RangeCursor& cur, const std::string& key, int i) {
  LumoraCore& lc = lumoracore;
  const auto v = [i] { return entry_number(i); };
  // A beam that is not finite has no map or kernel to draw.
  if (is_beam_key(key) && !std::isfinite(v()))
    stop_entry(i, "The value " + free_form(v()) + " of parameter " + std::to_string(i) + " (" + key +
                      ") is not a finite number: beam sizes and angles must be finite!");
  // A beam value of -1e99 or below stands for a missing value.
  const auto given = [&v] { return v() > -1e99; };
  if (key == "VELORImportGlobalvLSR") {
    set_block(lc.globalvlsr, cur, v());
  } else if (key == "VELORImportRedshift") {
    set_block(lc.redshift_range, cur, v());
  } else if (key == "VELORImportTelescopeSize") {
    set_block(lc.telescopesize, cur, v());
  } else if (key == "VELORImportTelescopeBMIN") {
    if (given()) set_block(lc.telescopebmin, cur, v());
  } else if (key == "VELORImportTelescopeBMAJ") {
    if (given()) set_block(lc.telescopebmaj, cur, v());
  } else if (key == "VELORImportTelescopeBPA") {
    if (given()) set_block(lc.telescopebpa, cur, v());
  } else if (key == "VELORImportInterferrometerFlag") {
    set_block(lc.interflag, cur, v() != 0.0 ? 1 : 0);
    cur.g = cur.r;
  } else {
    return false;
  }
  return true;
}

bool read_model_key(const std::string& key, int i) {
  LumoraCore& lc = lumoracore;
  if (key == "VELORImportNumModelPixelXX") {
    lc.numbermodelpixelxx = entry_int(i);
  } else if (key == "VELORImportNumModelPixelYY") {
    lc.numbermodelpixelyy = entry_int(i);
  } else if (key == "VELORImportLocalOverlapFlag") {
    lc.localoverlapflag = entry_switch(i);
  } else if (key == "VELORImportNoSubBeamFlag") {
    lc.nosubbeamflag = entry_switch(i);
  } else if (key == "VELORImportEmAbsPATH") {
    if (std::string t = entry_text_width(i, 4096); !t.empty()) {
      lc.emsabspath = t;
      lc.useemabsfuncflag = true;
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

void read_range_keys(ReadingState& st) {
  LumoraCore& lc = lumoracore;
  RangeCursor cur;
  for (int i = 1; i <= variables.parameternumber; ++i) {
    const std::string key = entry_key(i);
    if (key == "VELORImportExpFileNames") {
      ++cur.s;
      st.expfilenames.push_back(entry_text(i));
      if (cur.s > variables.numberexpfiles)
        stop_entry(i, "The key VELORImportExpFileNames (parameter " + std::to_string(i) +
                          ") names observation file " + std::to_string(cur.s) +
                          ", but the job has only " + std::to_string(variables.numberexpfiles) +
                          "!");
    } else if (key == "VELORImportStartFrequency") {
      if (cur.s < 1)
        stop_entry(i, "The key VELORImportStartFrequency (parameter " + std::to_string(i) +
                          ") comes before the first VELORImportExpFileNames!");
      ++cur.r;
      lc.startfrequency(cur.r) = entry_number(i);
      lc.spectrumindexforfreqrange(cur.r) = cur.s;
    } else if (read_range_key(cur, key, i) || read_block_key(cur, key, i) ||
               read_model_key(key, i)) {
    }
  }
  st.numberoffilekeys = cur.s;
}

void fill_observed_channel_list(const ReadingState& st) {
  LumoraCore& lc = lumoracore;
  int k = 0;
  for (int f = 1; f <= st.numberoffilekeys; ++f) {
    for (int j = 1; j <= variables.lengthexpdata(f); ++j) {
      ++k;
      lc.observationaldatalist(k, 1) = variables.expdatax(f, j, 1);
      lc.observationaldatalist(k, 2) = variables.expdatay(f, j, 1);
      lc.observationaldatalist(k, 3) = variables.expdatae(f, j, 1);
    }
  }
}

ChannelSpan range_channels(const std::vector<double>& x, double start, double end) {
  // A file without channels gives an empty span (last below first), which
  // every later stage walks as no channel at all.
  if (x.empty()) return {1, 0};
  int a = 0, b = 0;
  for (double xj : x) {
    if (xj <= start) ++a;
    if (xj <= end) ++b;
  }
  return {a < 1 ? 1 : a, b < 1 ? 1 : b};
}

namespace {

// A range wholly below or above the channels of its file is still mapped to
// the nearest channel, but a fit over it compares the model with data outside
// the range: say so.
void warn_if_outside_channels(const ReadingState& st, int r, int f, const std::vector<double>& x) {
  const LumoraCore& lc = lumoracore;
  if (x.empty()) return;
  const auto [lowest, highest] = std::minmax_element(x.begin(), x.end());
  const double start = lc.startfrequency(r), end = lc.endfrequency(r);
  if (!(end < *lowest || start > *highest)) return;
  std::string file = "observation file " + std::to_string(f);
  if (static_cast<size_t>(f) <= st.expfilenames.size() && !st.expfilenames[f - 1].empty())
    file += " (" + st.expfilenames[f - 1] + ")";
  write_block({kEmpty, indent(3, "WARNING in subroutine GetLUMORAParameter:"),
               indent(3, "The frequency range " + std::to_string(r) + " (" + free_form(start) + " to " +
                             free_form(end) + " MHz) covers none of the channels of " + file + ","),
               indent(3, "which lie between " + free_form(*lowest) + " and " + free_form(*highest) +
                             " MHz; the range is mapped to the nearest channel of the file."),
               kEmpty},
              kErrAndLog);
}

}  // namespace

void set_range_channel_indices_and_import(const ReadingState& st) {
  LumoraCore& lc = lumoracore;
  for (int r = 1; r <= lc.totalnumberoffrequencyranges; ++r) {
    const int f = lc.spectrumindexforfreqrange(r);
    const int n = variables.lengthexpdata(f);
    std::vector<double> x(n);
    for (int j = 1; j <= n; ++j) x[j - 1] = variables.expdatax(f, j, 1);
    ChannelSpan span = range_channels(x, lc.startfrequency(r), lc.endfrequency(r));
    if (n > 0 && span.first > span.last)
      stop({kEmpty, indent(3, kErrLine),
            indent(3, "An error occurred by calculating the indices of each frequency range!"),
            kEmpty});
    warn_if_outside_channels(st, r, f, x);
    int o = 0;
    for (int q = 1; q < f; ++q) o += variables.lengthexpdata(q);
    span.first += o;
    span.last += o;
    // A boundary channel shared with an earlier range of the same file stays
    // with the earlier range.
    for (int q = 1; q < r && n > 0; ++q)
      if (lc.spectrumindexforfreqrange(q) == f && lc.datapointindexfreqrange(q, 2) == span.first)
        ++span.first;
    lc.datapointindexfreqrange(r, 1) = span.first;
    lc.datapointindexfreqrange(r, 2) = span.last;
    if (!lc.dustfilennames(r).empty()) importdustfile(r);
    if (!lc.backgroundfilennames(r).empty()) importbackgroundfile(r);
  }
}

}  // namespace velor::reader
