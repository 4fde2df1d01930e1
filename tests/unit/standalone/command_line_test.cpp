/*
 * Tests getcommandlinearguments, which reads "--Key=value" arguments into the global settings
 * objects, and the settings echo it prints. Each test holds a Capture, which sends standard output
 * and error into string streams and makes a fatal error throw FatalError instead of ending the
 * process; its destructor undoes both. run passes the arguments to the parser and returns the
 * status the parser writes. The cases cover which arguments are applied, which are ignored with
 * one warning each, which stop the run, how flag words are read and the exact text of the echo.
 */
#include "standalone/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "support/messages.h"

using namespace velor;

namespace {
// Lives for one test. Constructor and destructor must pair, because the stream and fatal-error
// settings are global and would otherwise reach later tests.
struct Capture {
  std::ostringstream out, err;
  Capture() {
    set_std_streams(&out, &err);
    set_fatal_throws(true);
    // printflag 1 makes the parser print its settings echo into out, which SettingsEcho reads.
    variables.printflag = 1;
  }
  ~Capture() {
    set_std_streams(nullptr, nullptr);
    set_fatal_throws(false);
    variables.printflag = 0;
    // emabsflag is only cleared here, so a run that sets it cannot carry it into the next test.
    lumoracore.emabsflag = false;
  }
};
int run(const std::vector<std::string>& args) {
  // Starts at -1 so that a status the parser never wrote cannot pass for 0 or 1.
  int status = -1;
  getcommandlinearguments(args, status);
  return status;
}
// Runs the single argument `bad`, which must end the run with a non-zero
// code; returns what was written to standard error.
std::string stop_message(const std::string& bad) {
  Capture cap;
  try {
    // A single bad argument is expected to throw before run returns.
    run({bad});
    ADD_FAILURE() << bad << " did not stop the run";
  } catch (const FatalError& e) {
    EXPECT_NE(e.code(), 0) << bad;
  }
  // The Capture is still alive here, so its err text is read before the streams are restored.
  return cap.err.str();
}
}  // namespace

TEST(CommandLine, KeysAreAppliedInOrder) {
  Capture cap;
  // The later FreqMin wins. "0.5D0" uses a D exponent. "--in=a=b.xml" splits at the first "=", so
  // the value keeps the second one. Blanks after "--" are skipped, " km/s" after the number is
  // dropped, and the database path loses its outer blanks.
  EXPECT_EQ(run({"--FreqMin=1e5", "--FreqMin=2e5", "--FreqStep=0.5D0", "--NumModelPixelXX=64",
                 "--in=a=b.xml", "--  vLSR=-3.5 km/s", "--dbFile= /tmp/x.db "}),
            0);
  EXPECT_EQ(commentlinevariables.freqmin, 200000.0);
  // FreqStep is stored in sim_width.
  EXPECT_EQ(commentlinevariables.sim_width, 0.5);
  EXPECT_EQ(commentlinevariables.nummodelpixelxx, 64);
  EXPECT_EQ(globalvariables.instancefilename, "a=b.xml");
  EXPECT_EQ(commentlinevariables.localvlsr, -3.5);
  EXPECT_EQ(lumoracore.dbname, "/tmp/x.db");
}

TEST(CommandLine, IgnoredArgumentsAndDefaults) {
  Capture cap;
  // A 41-letter key is one of the arguments expected to change nothing.
  const std::string long_key = "--" + std::string(41, 'F') + "=3";
  // An argument with no leading dashes, one with no "=", a lower-case key and the long key are all
  // ignored, and the run still ends with status 0. The checks below expect the defaults although
  // the first test set other values.
  EXPECT_EQ(run({"FreqMin=5", "--FreqMin", "--freqmin=5", long_key}), 0);
  EXPECT_EQ(commentlinevariables.freqmin, 0.0);
  EXPECT_EQ(lumoracore.dbname, kDefaultDatabase);
  EXPECT_EQ(commentlinevariables.numberproc, 1);
}

TEST(CommandLine, DustFileWithoutHydrogenColumnIsNamedInAWarning) {
  const std::string warning = "the dust file \"dust.dat\" is not used";
  {
    Capture cap;
    EXPECT_EQ(run({"--DustFileName=dust.dat"}), 0);
    // The warning names the file and also the key that would put it to use.
    EXPECT_NE(cap.err.str().find(warning), std::string::npos) << cap.err.str();
    EXPECT_NE(cap.err.str().find("(--N_H)"), std::string::npos);
  }
  Capture cap;
  EXPECT_EQ(run({"--DustFileName=dust.dat", "--N_H=1e22"}), 0);
  EXPECT_EQ(cap.err.str().find(warning), std::string::npos);
}

// Every ignored argument gets one warning on standard error naming it; the
// keys that are known are applied as before.
TEST(CommandLine, OneWarningPerIgnoredArgument) {
  Capture cap;
  // The last argument shows that blanks before "--", after it and around "=" are accepted.
  EXPECT_EQ(run({"--tBak=5", "--FreqMin=7", "--t_back_flg=T", "FreqMax=5", "--FreqStep", "--freqmin=5",
                 "  --  tBack = 3"}),
            0);
  EXPECT_EQ(commentlinevariables.freqmin, 7.0);
  EXPECT_EQ(commentlinevariables.t_back, 3.0);
  // "t_back_flg" is no key, so the flag keeps its default.
  EXPECT_FALSE(commentlinevariables.tback_flag);
  const std::string err = cap.err.str();
  const struct {
    const char* argument;
    const char* why;
  } ignored[] = {{"--tBak=5", "\"tBak\" is no key of this program"},
                 {"--t_back_flg=T", "\"t_back_flg\" is no key of this program"},
                 {"FreqMax=5", "it does not begin with \"--\""},
                 {"--FreqStep", "it has no \"=\""},
                 {"--freqmin=5", "\"freqmin\" is no key of this program"}};
  size_t from = 0;
  for (const auto& c : ignored) {
    const size_t at = err.find("The command-line argument \"" + std::string(c.argument) + "\" is ignored:", from);
    ASSERT_NE(at, std::string::npos) << c.argument << "\n" << err;
    EXPECT_NE(err.find(c.why, at), std::string::npos) << c.argument << "\n" << err;
    // Moving the search start past each hit requires the warnings to come in argument order.
    from = at + 1;
  }
  size_t warnings = 0;
  for (size_t at = err.find("Warning in program LUMORA:"); at != std::string::npos;
       at = err.find("Warning in program LUMORA:", at + 1))
    ++warnings;
  // Exactly five: one per ignored argument and none for the applied ones, the blank-padded tBack
  // included.
  EXPECT_EQ(warnings, 5u) << err;
  EXPECT_EQ(cap.out.str().find("ignored"), std::string::npos);
}

// A beam size or angle that is not a finite number has no beam to draw: the
// run ends with a message naming the key.
TEST(CommandLine, NonFiniteBeamValuesAreErrorsNamingTheKey) {
  for (const char* bad : {"--BPA=inf", "--BPA=-Infinity", "--BPA=nan", "--BMIN=inf", "--BMAJ=NaN",
                          "--TelescopeSize=inf", "--TelescopeSize=1e999"}) {
    // The key keeps its "--", as the message is expected to quote it that way.
    const std::string key = std::string(bad).substr(0, std::string(bad).find('='));
    const std::string err = stop_message(bad);
    EXPECT_NE(err.find("of key " + key + " as a finite number"), std::string::npos) << err;
  }
  Capture cap;
  // Finite values, a negative angle among them, are accepted.
  EXPECT_EQ(run({"--BPA=-45.5", "--BMIN=1e-3", "--TelescopeSize=30"}), 0);
  EXPECT_EQ(globalvariables.telescope_bpa, -45.5);
}

TEST(CommandLine, FlagsOnlyByTrueWords) {
  struct Case {
    const char* value;
    bool set;
  } cases[] = {{"TRUE", true}, {"y", true}, {"Yes ", true}, {"tRuE", false}, {"1", false}, {"false", false}};
  for (const auto& c : cases) {
    Capture cap;
    run({std::string("--Inter_Flag=") + c.value});
    EXPECT_EQ(globalvariables.inter_flag, c.set) << c.value;
  }
  Capture cap;
  // A later F does not clear a flag that an earlier T set.
  run({"--LocalOverlapFlag=T", "--LocalOverlapFlag=F"});
  EXPECT_TRUE(commentlinevariables.flaglocaloverlap);  // once true, stays true
}

TEST(CommandLine, LogKeySwitchesAllOutputFiles) {
  {
    Capture cap;
    run({"--log=4"});
    EXPECT_FALSE(lumoracore.alloutputfilesflag);
  }
  Capture cap;
  run({"--log=-1"});
  EXPECT_TRUE(lumoracore.alloutputfilesflag);
  // Cleared by hand, because Capture does not reset this flag.
  lumoracore.alloutputfilesflag = false;
}

TEST(CommandLine, NoArgumentsAndReadErrors) {
  {
    Capture cap;
    // With no arguments the parser returns status 1 and writes the error text instead of throwing,
    // and it prints nothing to standard output.
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(cap.err.str(),
              "\n\nError in program LUMORA:\n\n  No command-line arguments are specified!\n"
              "  Please start LUMORA with command-line arguments!\n\nAbort LUMORA\n");
    EXPECT_EQ(cap.out.str(), "");
  }
  // A word, an empty value and a fraction for an integer key each stop the run with a message
  // quoting the argument.
  for (const char* bad : {"--FreqMin=abc", "--FreqStep=", "--NumModelPixelYY=10.5"}) {
    const std::string err = stop_message(bad);
    EXPECT_NE(err.find("--"), std::string::npos) << err;
  }
}

TEST(CommandLine, SettingsEcho) {
  Capture cap;
  run({"--FreqMin=100", "--BMIN=1", "--BMAJ=0", "--BackgroundFileName=", "--ContPhenID=2", "--in=inst.xml"});
  const std::string out = cap.out.str();
  // rfind with position 0 matches only at the start, so the echo must open the output.
  EXPECT_EQ(out.rfind("\nReading command line parameters .. done!\n\nCommand line arguments:\n", 0), 0u);
  EXPECT_NE(out.find("  First frequency:                  1.0000000000E+02\n"), std::string::npos);
  EXPECT_NE(out.find("  Size of telescope:                0.0000000000E+00\n"), std::string::npos);
  // BMIN itself is not echoed under that name.
  EXPECT_EQ(out.find("BMIN:"), std::string::npos);
  EXPECT_NE(out.find("  Path and name of background file: \"\"\n"), std::string::npos);
  EXPECT_NE(out.find("  Interferrometer flag:             F\n"), std::string::npos);
  EXPECT_NE(out.find("  Path and name of instance file:   \"inst.xml\"\n"), std::string::npos);
  EXPECT_NE(out.find("  ContPhen(1:6):                    2.0000000000E+00"), std::string::npos);
  std::ostringstream log;
  // With false, the echo leaves out the ContPhen line.
  write_settings_echo(log, false);
  EXPECT_EQ(log.str().find("ContPhen"), std::string::npos);
}
