#include "standalone/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "framework/variables.h"
#include "lumora/lumoracore.h"
#include "support/messages.h"

using namespace velor;

namespace {
struct Capture {
  std::ostringstream out, err;
  Capture() {
    set_std_streams(&out, &err);
    set_fatal_throws(true);
    variables.printflag = 1;
  }
  ~Capture() {
    set_std_streams(nullptr, nullptr);
    set_fatal_throws(false);
    variables.printflag = 0;
    lumoracore.emabsflag = false;
  }
};
int run(const std::vector<std::string>& args) {
  int status = -1;
  getcommandlinearguments(args, status);
  return status;
}
}  // namespace

TEST(CommandLine, KeysAreAppliedInOrder) {
  Capture cap;
  EXPECT_EQ(run({"--FreqMin=1e5", "--FreqMin=2e5", "--FreqStep=0.5D0", "--NumModelPixelXX=64",
                 "--in=a=b.xml", "--  vLSR=-3.5 km/s", "--dbFile= /tmp/x.db "}),
            0);
  EXPECT_EQ(commentlinevariables.freqmin, 200000.0);
  EXPECT_EQ(commentlinevariables.sim_width, 0.5);
  EXPECT_EQ(commentlinevariables.nummodelpixelxx, 64);
  EXPECT_EQ(globalvariables.instancefilename, "a=b.xml");
  EXPECT_EQ(commentlinevariables.localvlsr, -3.5);
  EXPECT_EQ(lumoracore.dbname, "/tmp/x.db");
}

TEST(CommandLine, IgnoredArgumentsAndDefaults) {
  Capture cap;
  const std::string long_key = "--" + std::string(41, 'F') + "=3";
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
    EXPECT_NE(cap.err.str().find(warning), std::string::npos) << cap.err.str();
    EXPECT_NE(cap.err.str().find("(--N_H)"), std::string::npos);
  }
  Capture cap;
  EXPECT_EQ(run({"--DustFileName=dust.dat", "--N_H=1e22"}), 0);
  EXPECT_EQ(cap.err.str().find(warning), std::string::npos);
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
  lumoracore.alloutputfilesflag = false;
}

TEST(CommandLine, NoArgumentsAndReadErrors) {
  {
    Capture cap;
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(cap.err.str(),
              "\n\nError in program LUMORA:\n\n  No command-line arguments are specified!\n"
              "  Please start LUMORA with command-line arguments!\n\nAbort LUMORA\n");
    EXPECT_EQ(cap.out.str(), "");
  }
  for (const char* bad : {"--FreqMin=abc", "--FreqStep=", "--NumModelPixelYY=10.5"}) {
    Capture cap;
    try {
      run({bad});
      ADD_FAILURE() << bad;
    } catch (const FatalError& e) {
      EXPECT_NE(e.code(), 0);
      EXPECT_NE(cap.err.str().find("--"), std::string::npos) << cap.err.str();
    }
  }
}

TEST(CommandLine, SettingsEcho) {
  Capture cap;
  run({"--FreqMin=100", "--BMIN=1", "--BMAJ=0", "--BackgroundFileName=", "--ContPhenID=2", "--in=inst.xml"});
  const std::string out = cap.out.str();
  EXPECT_EQ(out.rfind("\nReading command line parameters .. done!\n\nCommand line arguments:\n", 0), 0u);
  EXPECT_NE(out.find("  First frequency:                  1.0000000000E+02\n"), std::string::npos);
  EXPECT_NE(out.find("  Size of telescope:                0.0000000000E+00\n"), std::string::npos);
  EXPECT_EQ(out.find("BMIN:"), std::string::npos);
  EXPECT_NE(out.find("  Path and name of background file: \"\"\n"), std::string::npos);
  EXPECT_NE(out.find("  Interferrometer flag:             F\n"), std::string::npos);
  EXPECT_NE(out.find("  Path and name of instance file:   \"inst.xml\"\n"), std::string::npos);
  EXPECT_NE(out.find("  ContPhen(1:6):                    2.0000000000E+00"), std::string::npos);
  std::ostringstream log;
  write_settings_echo(log, false);
  EXPECT_EQ(log.str().find("ContPhen"), std::string::npos);
}
