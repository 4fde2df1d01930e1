// Second pass: frequency ranges, observation settings, the observed channel
// list and the channels of each range.
#include <gtest/gtest.h>

#include <limits>

#include "lumora/lumoracore.h"
#include "lumora/setup/parameter_reader.h"
#include "support/format.h"
#include "support/messages.h"
#include "lumora/setup/parameter_reader_steps.h"
#include "reader_job.h"

namespace velor::testing {
namespace {

ParamList& one_component(ParamList& p) {
  // Every job needs a component with a distance or a flag, or the reader stops.
  p.molecule("CO", 1, 1).component().num("LayerDistance", 0.0);
  return p;
}

TEST(RangeChannels, LimitsBetweenChannelsTakeTheLowerChannel) {
  const std::vector<double> x = channels(101, 1, 10);  // 101 .. 110
  struct Case { double start, end; int first, last; };
  // range_channels returns 1-based channels, and a limit between two channels takes the lower one.
  // 103.2–103.7 lies between 103 (channel 3) and 104, so both ends map to 3. A start below the
  // first channel maps to 1, and an end past the last maps to 10.
  const Case cases[] = {
      {103.2, 103.7, 3, 3},   // both limits between channels 3 and 4
      {103.0, 105.0, 3, 5},   // limits on channels
      {50.0, 105.5, 1, 5},    // start below the first channel
      {50.0, 60.0, 1, 1},     // end below the first channel too
      {108.5, 200.0, 8, 10},  // end beyond the last channel
  };
  for (const auto& c : cases) {
    auto span = reader::range_channels(x, c.start, c.end);
    EXPECT_EQ(span.first, c.first) << c.start << " " << c.end;
    EXPECT_EQ(span.last, c.last) << c.start << " " << c.end;
  }
  // An empty channel list gives last < first, which marks an empty span.
  auto empty = reader::range_channels({}, 100, 200);
  EXPECT_LT(empty.last, empty.first);
}

TEST(RangeChannels, SharedBoundaryOtherFilesAndEmptyFiles) {
  ParamList p;
  // Three files: empty.dat has one range and no channels; a.dat has 101–110 and 110–115, which
  // share 110; b.dat has 500–502.5. The channel list joins a.dat's 15 channels (rows 1–15) and
  // b.dat's 4 channels (rows 16–19).
  p.text("VELORImportExpFileNames", "empty.dat")
      .num("VELORImportStartFrequency", 100).num("VELORImportEndFrequency", 110)
      .num("VELORImportDustFileName", 0)
      .num("VELORImportInterferrometerFlag", 0)
      .text("VELORImportExpFileNames", "a.dat")
      .num("VELORImportStartFrequency", 101).num("VELORImportEndFrequency", 110)
      .num("VELORImportStartFrequency", 110).num("VELORImportEndFrequency", 115)
      .num("VELORImportInterferrometerFlag", 0)
      .text("VELORImportExpFileNames", "b.dat")
      .num("VELORImportStartFrequency", 500).num("VELORImportEndFrequency", 502.5)
      .num("VELORImportInterferrometerFlag", 0);
  one_component(p);
  auto run = run_reader(p, {{}, channels(101, 1, 15), channels(500, 1, 4)});
  ASSERT_FALSE(run.stopped) << run.stop_message;
  const LumoraCore& lc = lumoracore;
  // The file without channels gives an empty range, not the next file's
  // first channel.
  EXPECT_LT(lc.datapointindexfreqrange(1, 2), lc.datapointindexfreqrange(1, 1));
  // Range 2 (101–110) covers channels 1–10, and range 3 then starts at 11.
  EXPECT_EQ(lc.datapointindexfreqrange(2, 1), 1);
  EXPECT_EQ(lc.datapointindexfreqrange(2, 2), 10);
  // The shared boundary channel stays with the first range.
  EXPECT_EQ(lc.datapointindexfreqrange(3, 1), 11);
  EXPECT_EQ(lc.datapointindexfreqrange(3, 2), 15);
  // Channels of the third file come after the 15 of the second.
  EXPECT_EQ(lc.datapointindexfreqrange(4, 1), 16);
  EXPECT_EQ(lc.datapointindexfreqrange(4, 2), 18);
  EXPECT_EQ(lc.spectrumindexforfreqrange(4), 3);
  // Row 16 is b.dat's first channel: frequency 500 and intensity 1. Row 17 is its second, with
  // error 0.1×2 = 0.2.
  EXPECT_EQ(lc.observationaldatalist(16, 1), 500);
  EXPECT_EQ(lc.observationaldatalist(16, 2), 1);
  EXPECT_DOUBLE_EQ(lc.observationaldatalist(17, 3), 0.2);
}

// A range wholly outside the channels of its file keeps its mapping to the
// nearest channel, with a warning naming the range and the observation file;
// a range with channels, or between two channels, gets none.
TEST(RangeChannels, RangeOutsideTheChannelsIsMappedWithAWarning) {
  // File 1 fills rows 1–3. File 2's channels 115250–115290 fill rows 4–44, so 115260 is row 14.
  // 115249–115251 covers rows 4–5 and gets no warning. 115290–115300 starts on the last channel,
  // row 44.
  const struct {
    double start, end;
    int first, last;  // channels of the second file, counted over both files
    bool warned;
  } cases[] = {
      {200000, 200100, 44, 44, true},  // above the last channel
      {100000, 100100, 4, 4, true},    // below the first channel
      {115260.2, 115260.7, 14, 14, false},
      {115249, 115251, 4, 5, false},
      {115290, 115300, 44, 44, false},
  };
  for (const auto& c : cases) {
    ParamList p;
    p.text("VELORImportExpFileNames", "first.dat")
        .num("VELORImportStartFrequency", 1).num("VELORImportEndFrequency", 3)
        .num("VELORImportInterferrometerFlag", 0)
        .text("VELORImportExpFileNames", "obs/co.dat")
        .num("VELORImportStartFrequency", c.start).num("VELORImportEndFrequency", c.end)
        .num("VELORImportInterferrometerFlag", 0);
    one_component(p);
    auto run = run_reader(p, {channels(1, 1, 3), channels(115250, 1, 41)});
    ASSERT_FALSE(run.stopped) << run.stop_message;
    EXPECT_EQ(lumoracore.datapointindexfreqrange(2, 1), c.first) << c.start;
    EXPECT_EQ(lumoracore.datapointindexfreqrange(2, 2), c.last) << c.start;
    const size_t at = run.err.find("The frequency range 2 (");
    EXPECT_EQ(at != std::string::npos, c.warned) << c.start << "\n" << run.err;
    // The message details are checked only for the warned cases.
    if (!c.warned || at == std::string::npos) continue;
    EXPECT_NE(run.err.find("covers none of the channels of observation file 2 (obs/co.dat)", at), std::string::npos)
        << run.err;
    // The limits in the message are expected in free_form formatting.
    EXPECT_NE(run.err.find(free_form(c.start) + " to " + free_form(c.end) + " MHz"), std::string::npos) << run.err;
    // Range 1 (1–3 MHz) has channels in its file, so it must get no warning.
    EXPECT_EQ(run.err.find("The frequency range 1 ("), std::string::npos) << run.err;
  }
}

TEST(RangeChannels, StartAboveEndStops) {
  ParamList p;
  // The start of 108 lies above the end of 103.
  p.file_with_range(108, 103);
  one_component(p);
  auto run = run_reader(p, {channels(101, 1, 10)});
  EXPECT_TRUE(run.stopped);
  EXPECT_NE(run.err.find("An error occurred by calculating the indices of each frequency range!"),
            std::string::npos);
}

TEST(RangeSettings, PerRangeKeysAndTheirValues) {
  ParamList p;
  // Three ranges of one file, with 13 channels from 100 to 112. Range 1 carries the background,
  // dust and kappa keys. Range 2 carries TBackFlag 0.25 and the continuum keys. Range 3 carries
  // the beam keys before the interferometer flag, which apply to every range of the file.
  p.text("VELORImportExpFileNames", "a.dat")
      .num("VELORImportStartFrequency", 100).num("VELORImportEndFrequency", 104)
      .num("VELORImportKappa", 1.0)
      .num("VELORImportTBackFlag", 0)
      .num("VELORImportContPhenID", 0)
      .num("VELORImportHydrogenColumnDensity", 1e22)
      .num("VELORImportBackgroundTemperature", 2.7).num("VELORImportTemperatureSlope", -0.1)
      .num("VELORImportDustBeta", 1.8)
      .num("VELORImportStartFrequency", 105).num("VELORImportEndFrequency", 109)
      .num("VELORImportTBackFlag", 0.25)
      .num("VELORImportContPhenID", 3).num("VELORImportContParam1", 11)
      .num("VELORImportContParam5", 15).num("VELORImportContPhenID", 0)
      .num("VELORImportStartFrequency", 110).num("VELORImportEndFrequency", 112)
      .num("VELORImportGlobalvLSR", -5).num("VELORImportRedshift", 0.01)
      .num("VELORImportTelescopeSize", 30)
      .num("VELORImportTelescopeBMIN", 2).num("VELORImportTelescopeBMIN", -1e99)
      .num("VELORImportTelescopeBMAJ", -2e99).num("VELORImportTelescopeBPA", 45)
      .num("VELORImportInterferrometerFlag", 1)
      .num("VELORImportGlobalvLSR", 99)  // after the block's flag: no range open
      .num("VELORImportNumModelPixelXX", 64.9).num("VELORImportLocalOverlapFlag", 0)
      .num("VELORImportNoSubBeamFlag", 0.5).text("VELORImportEmAbsPATH", " ");
  one_component(p);
  auto run = run_reader(p, {channels(100, 1, 13)});
  ASSERT_FALSE(run.stopped) << run.stop_message;
  const LumoraCore& lc = lumoracore;
  EXPECT_DOUBLE_EQ(lc.kapparange(1), 3.32e-26);
  EXPECT_EQ(lc.tbflag(1), 0);
  // TBackFlag 0.25 gives 1. Range 3 has no TBackFlag and is expected to hold 1 too.
  EXPECT_EQ(lc.tbflag(2), 1);
  EXPECT_EQ(lc.tbflag(3), 1);
  EXPECT_EQ(lc.phen_flag_range(1), 0);
  EXPECT_EQ(lc.phen_flag_range(2), 1);  // a later 0 leaves it set
  EXPECT_EQ(lc.contphen_range(1, 2), 0);
  // ContParam k is expected in row k+1 of contphen_range, so 1 goes to row 2 and 5 to row 6.
  EXPECT_EQ(lc.contphen_range(2, 2), 11);
  EXPECT_EQ(lc.contphen_range(6, 2), 15);
  EXPECT_EQ(lc.dust_flag_range(1), 1);
  EXPECT_EQ(lc.dust_flag_range(2), 0);
  EXPECT_EQ(lc.hydrogencolumndensityrange(1), 1e22);
  EXPECT_EQ(lc.dustbetarange(1), 1.8);
  EXPECT_EQ(lc.backgroundtemperaturerange(1), 2.7);
  EXPECT_EQ(lc.temperaturesloperange(1), -0.1);
  for (int r = 1; r <= 3; ++r) {
    EXPECT_EQ(lc.globalvlsr(r), -5) << r;
    EXPECT_EQ(lc.redshift_range(r), 0.01) << r;
    EXPECT_EQ(lc.telescopesize(r), 30) << r;
    // BMIN keeps 2 after the later -1e99, and BMAJ given only -2e99 ends at 0.
    EXPECT_EQ(lc.telescopebmin(r), 2) << r;
    EXPECT_EQ(lc.telescopebmaj(r), 0) << r;
    EXPECT_EQ(lc.telescopebpa(r), 45) << r;
    EXPECT_EQ(lc.interflag(r), 1) << r;
  }
  // 64.9 is truncated to 64, and NoSubBeamFlag 0.5 counts as on. A blank path leaves the
  // emission/absorption functions off.
  EXPECT_EQ(lc.numbermodelpixelxx, 64);
  EXPECT_FALSE(lc.localoverlapflag);
  EXPECT_TRUE(lc.nosubbeamflag);
  EXPECT_FALSE(lc.useemabsfuncflag);
}

TEST(RangeSettings, FileKeysSetOnlyTheRangesOfTheirBlock) {
  ParamList p;
  // a.dat's GlobalvLSR of 7 comes before any range. b.dat's value of 2 reaches both of its ranges,
  // 2 and 3.
  p.text("VELORImportExpFileNames", "a.dat")
      .num("VELORImportGlobalvLSR", 7)  // before any range: changes nothing
      .num("VELORImportStartFrequency", 100).num("VELORImportEndFrequency", 101)
      .num("VELORImportGlobalvLSR", 1).num("VELORImportInterferrometerFlag", 0)
      .text("VELORImportExpFileNames", "b.dat")
      .num("VELORImportStartFrequency", 200).num("VELORImportEndFrequency", 201)
      .num("VELORImportStartFrequency", 202).num("VELORImportEndFrequency", 203)
      .num("VELORImportGlobalvLSR", 2).num("VELORImportInterferrometerFlag", 1);
  one_component(p);
  auto run = run_reader(p, {channels(100, 1, 2), channels(200, 1, 4)});
  ASSERT_FALSE(run.stopped) << run.stop_message;
  EXPECT_EQ(lumoracore.globalvlsr(1), 1);
  EXPECT_EQ(lumoracore.globalvlsr(2), 2);
  EXPECT_EQ(lumoracore.globalvlsr(3), 2);
  EXPECT_EQ(lumoracore.interflag(1), 0);
  EXPECT_EQ(lumoracore.interflag(3), 1);
}

TEST(RangeSettings, KeysOutsideTheirBlockStopNamingTheKey) {
  struct Case { std::vector<std::pair<std::string, double>> keys; int files; const char* named; };
  // The stopping cases: an end frequency with no start, a start with no file name, a second file
  // name before any range, and a continuum parameter with no range open.
  const Case cases[] = {
      {{{"VELORImportExpFileNames", 0}, {"VELORImportEndFrequency", 5}}, 1,
       "VELORImportEndFrequency"},
      {{{"VELORImportStartFrequency", 5}}, 1, "VELORImportStartFrequency"},
      {{{"VELORImportExpFileNames", 0}, {"VELORImportExpFileNames", 0}}, 1,
       "VELORImportExpFileNames"},
      {{{"VELORImportExpFileNames", 0}, {"VELORImportContParam3", 0}}, 1, "VELORImportContParam3"},
  };
  for (const auto& c : cases) {
    ParamList p;
    for (const auto& [k, v] : c.keys) p.num(k, v);
    one_component(p);
    // One file of three channels for each case.
    auto run = run_reader(p, Spectra(c.files, channels(1, 1, 3)));
    EXPECT_TRUE(run.stopped) << c.named;
    EXPECT_NE(run.stop_message.find(c.named), std::string::npos) << run.stop_message;
  }
}

// Beam sizes and angles that are not finite stop the reader naming the key.
TEST(RangeSettings, NonFiniteBeamValuesStopNamingTheKey) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<const char*, double> cases[] = {
      {"VELORImportTelescopeBPA", inf},  {"VELORImportTelescopeBPA", nan}, {"VELORImportTelescopeBPA", -inf},
      {"VELORImportTelescopeBMIN", nan}, {"VELORImportTelescopeBMAJ", inf}, {"VELORImportTelescopeSize", inf},
      {"VELORImportTelescopeSize", nan}};
  for (const auto& [key, value] : cases) {
    ParamList p;
    // The bad value comes after a finite telescope size, so the stop comes from the later entry.
    p.text("VELORImportExpFileNames", "a.dat")
        .num("VELORImportStartFrequency", 101).num("VELORImportEndFrequency", 105)
        .num("VELORImportTelescopeSize", 30).num(key, value)
        .num("VELORImportInterferrometerFlag", 0);
    one_component(p);
    auto run = run_reader(p, {channels(101, 1, 10)});
    EXPECT_TRUE(run.stopped) << key << " " << value;
    EXPECT_NE(run.stop_message.find("(" + std::string(key) + ") is not a finite number"), std::string::npos)
        << run.stop_message;
  }
}

TEST(RangeSettings, EmissionAbsorptionPathSwitch) {
  ParamList p;
  // The later empty path does not clear the earlier one; emsabspath is expected to keep
  // "/data/emabs/".
  p.text("VELORImportEmAbsPATH", "/data/emabs/").text("VELORImportEmAbsPATH", "");
  p.molecule("CO", 1, 1).component().text("CFFlag", "c");
  // install is called directly rather than through run_reader, so the flag can be cleared after
  // install's reset and before the reader runs.
  install(p, {});
  lumoracore.useemabsfuncflag = false;
  // Whatever the import of the (missing) folder does, the path has switched
  // the functions on.
  std::ostringstream sink;
  set_std_streams(&sink, &sink);
  set_fatal_throws(true);
  try {
    // A FatalError is caught and ignored. Only standard output and error are redirected here, not
    // the log stream.
    getlumoraparameter();
  } catch (const FatalError&) {
  }
  set_std_streams(nullptr, nullptr);
  EXPECT_TRUE(lumoracore.useemabsfuncflag);
  EXPECT_EQ(lumoracore.emsabspath, "/data/emabs/");
}

}  // namespace
}  // namespace velor::testing
