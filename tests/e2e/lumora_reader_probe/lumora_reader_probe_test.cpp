// The reader probe on its fixture job: the job goes through the job files,
// and the printed tables hold what the list describes.
#include <gtest/gtest.h>

#include "fixtures/jobs/job_writer.h"

namespace {

bool has(const std::string& text, const std::string& line) {
  return text.find(line) != std::string::npos;
}

TEST(LumoraReaderProbe, PrintsTheTablesOfTheFixtureJob) {
  auto run = velor::fixtures::run_program({LUMORA_READER_PROBE});
  ASSERT_TRUE(run.started);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string& o = run.out;
  // Banners of the reader.
  EXPECT_TRUE(has(o, "Reading parameter for LUMORA from paramset variable .. done!\n")) << o;
  EXPECT_TRUE(has(o, "              Using sub-beam description!\n")) << o;
  // Ranges: 115260 + 0.5 (j - 1) in file 1, the shared boundary channel 21
  // stays with the first range; file 2 starts after the 41 channels of file 1.
  EXPECT_TRUE(has(o, "frequency ranges: 3   observed channels: 62\n")) << o;
  EXPECT_TRUE(has(o, "      1    1   115265.000   115270.000     11     21   T     2.700")) << o;
  EXPECT_TRUE(has(o, "      2    1   115270.000   115275.200     22     31   T")) << o;
  EXPECT_TRUE(has(o, "      3    2   110195.000   110205.000     47     57   F")) << o;
  EXPECT_TRUE(has(o, "   1.00000E+22 3.320E-26  0.000 -3.50   30.00      F\n")) << o;
  // Molecules and the pair tables of 13CO / CO with the ratio free (the
  // first free parameter of the list).
  EXPECT_TRUE(has(o, "    1   CO\n    2   13CO\n")) << o;
  EXPECT_TRUE(has(o, "    1    2   1.6666667E-02    1   -1\n")) << o;
  EXPECT_TRUE(has(o, "    2    1   6.0000000E+01    0    0\n")) << o;
  // Component table and the free-parameter map.
  EXPECT_TRUE(has(o, "    2   3.16228E+16   1.00000E+15\n")) << o;
  EXPECT_TRUE(has(o, "   12   3.00000E+03   5.00000E+02\n")) << o;
  EXPECT_TRUE(has(o, "    1   (  0,  0)\n    2   (  1,  1)\n    3   (  1,  2)\n    4   (  2,  6)\n"))
      << o;
  // Layers: the far one first; the nearer, smaller source asks for the
  // sub-beam description.
  EXPECT_TRUE(has(o, "    1   3.00000E+03  components: 1\n    2   5.00000E+02  components: 2\n")) << o;
  EXPECT_TRUE(has(o, "sub-beam description: yes   local overlap: yes   model map: 100 x 100\n")) << o;
}

}  // namespace
