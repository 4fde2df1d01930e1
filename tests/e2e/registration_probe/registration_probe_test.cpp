// Runs the registration probe on a fixture job directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/jobs/job_writer.h"

using namespace velor::fixtures;

namespace {

constexpr int kJob = 42;

class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = root.job_dir(kJob);
    std::filesystem::create_directories(dir);
  }
  // Builds the probe's command line in its fixed argument order (job id, input files, output
  // files, lines, parameters per line, optional "last") and sets VELORTempDirectory to the
  // temporary root, so the probe reads this fixture's job directory.
  ProgramRun probe(int nin, int nout, int lines, int positions, bool last = false) {
    std::vector<std::string> argv{REGISTRATION_PROBE, std::to_string(kJob), std::to_string(nin),
                                  std::to_string(nout), std::to_string(lines), std::to_string(positions)};
    if (last) argv.push_back("last");
    return run_program(argv, {{"VELORTempDirectory", root.env_value()}});
  }
  // Writes two input registrations and one output registration into the job directory;
  // PrintsTheRegisteredState expects exactly these values back.
  void write_example() {
    InputRegistration first;
    first.fit_function_in = "model.in";
    first.input_data_path = "/data/obs/xvalues.dat";
    for (int c = 0; c < 3; ++c)
      first.parameters.push_back({0, c, "T", "F8.3", "T = ", ", ", "tft"});
    first.parameters.push_back({1, 0, "N", "I3", "n = ", "", "true"});
    write_input_registration(dir, 1, first);

    InputRegistration second;
    second.fit_function_in = "second.in";
    // A is registered twice in this file, so the probe prints A[[1]] and A[[2]], while B gets its
    // own count, B[[1]].
    second.parameters = {{0, 0, "A", "ES12.4", "", "", ""}, {0, 1, "B", "F6.2", " ", "", ""},
                         {0, 2, "A", "ES12.4", " ", "", ""}};
    write_input_registration(dir, 2, second);

    OutputRegistration out;
    out.output_file_name = "spectrum.out";
    out.output_file_format = 0;
    out.only_y_column = "y";
    out.number_header_lines = 2;
    out.character_for_comments = "#";
    out.lsr_adjustement = 1.5;
    write_output_registration(dir, 1, out);
  }
  TempRoot root;
  std::filesystem::path dir;
};

TEST_F(Probe, PrintsTheRegisteredState) {
  write_example();
  // Two input files, one output file, at most two lines and three parameters per line: these cover
  // every position that write_example registered.
  const ProgramRun run = probe(2, 1, 2, 3);
  ASSERT_TRUE(run.started);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string expected =
      "calculationmethod\tatonce\n"
      "debugflag\t0\n"
      "inputdatapath\t/data/obs/xvalues.dat\txdata\txvalues.dat\n"
      "input\t1\tmodel.in\n"
      "position\t1\t1\t1\tT[[1]]\t(F8.3)\ttrue\tT = \t, \n"
      "position\t1\t1\t2\tT[[2]]\t(F8.3)\tfalse\tT = \t, \n"
      "position\t1\t1\t3\tT[[2]]\t(F8.3)\ttrue\tT = \t, \n"
      "position\t1\t2\t1\tN[[1]]\t(I3)\ttrue\tn = \t\n"
      "input\t2\tsecond.in\n"
      "position\t2\t1\t1\tA[[1]]\t(ES12.4)\ttrue\t\t\n"
      "position\t2\t1\t2\tB[[1]]\t(F6.2)\ttrue\t \t\n"
      "position\t2\t1\t3\tA[[2]]\t(ES12.4)\ttrue\t \t\n"
      "output\t1\tspectrum.out\t0\t1\t2\t#\tsimple\tnearest-neighbor\t1.5000000000000000\t0\t0\t0.0000000000000000\n"
      "outputshift\t(E20.10)\n"
      "alloutput\t0\t0\n";
  EXPECT_EQ(run.out, expected);
  // Without "last" the registration files are left in place after reading.
  EXPECT_TRUE(std::filesystem::exists(dir / "Registration_Input_1.txt"));
}

TEST_F(Probe, TheLastCallRemovesTheFiles) {
  write_example();
  // Passing "last" sets lastalgorithmflag, which removes all three registration files after
  // reading.
  const ProgramRun run = probe(2, 1, 2, 3, true);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  for (const char* f : {"Registration_Input_1.txt", "Registration_Input_2.txt", "Registration_Output_1.txt"})
    EXPECT_FALSE(std::filesystem::exists(dir / f)) << f;
}

TEST_F(Probe, BadInputEndsWithAMessageAndAFailureStatus) {
  InputRegistration reg;
  reg.fit_function_in = "model.in";
  // "F8.3.2" is not a valid format, so the run must exit with status 1, print nothing on stdout
  // and name both the file and the quoted format on stderr.
  reg.parameters.push_back({0, 0, "T", "F8.3.2", "", "", "true"});
  write_input_registration(dir, 1, reg);
  const ProgramRun run = probe(1, 0, 1, 1);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Registration_Input_1.txt"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\"F8.3.2\""), std::string::npos) << run.err;

  // The format is made valid again, so that the only remaining error is a model input name that
  // leaves the run directory through "..".
  reg.parameters[0].format = "F8.3";
  reg.fit_function_in = "../outside.in";
  write_input_registration(dir, 1, reg);
  const ProgramRun unsafe = probe(1, 0, 1, 1);
  EXPECT_EQ(unsafe.exit_status, 1);
  EXPECT_NE(unsafe.err.find("../outside.in"), std::string::npos) << unsafe.err;
}

}  // namespace
