// The result file: record order and the byte layout of every record.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/jobs/job_writer.h"
#include "starter/job_files.h"
#include "starter/result_file.h"

namespace velor {
namespace {

namespace fx = fixtures;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// Renders a job's records into a string stream with write_result, so tests compare exact bytes
// without touching the disk; the file test below also uses it as the reference content.
std::string result_text(const JobArgs& job) {
  std::ostringstream o;
  write_result(o, job);
  return o.str();
}

// A single-value record holding zero, 27 characters wide; SetCountsAndEmptyFiles expects every
// 27-character record after the second one to equal it.
const std::string kZero = "     0.000000000000000E+000";

TEST(ResultFile, ExampleOf26RecordsInOrder) {
  // c7 = 2 sets, c6 = 3 parameters, one file of 4 points, 2 y columns.
  JobArgs job = fx::make_job({1, 4, 1, 2, 1, 3, 2, 1});
  job.status = 0;
  for (int p = 1; p <= 3; ++p) {
    job.finalparameterset(1, p) = p;          // set 1: 1, 2, 3
    job.finalparameterset(2, p) = -0.5 * p;   // set 2: -0.5, -1, -1.5
    // Row r of parameter p is 10r+p, so parameter 1 holds 11, 21, 31, 41; l[23] shows that each
    // table record is one parameter with its rows running across.
    for (int r = 1; r <= 4; ++r) job.parametersetorg(r, p) = 10 * r + p;
  }
  for (int s = 1; s <= 2; ++s)
    for (int j = 1; j <= 4; ++j)
      for (int k = 1; k <= 2; ++k) {
        // The value encodes set, point and column, so 112 at l[5] after 111 at l[4] proves the
        // column changes before the point; chi2 is the negated value and sits beside it on the
        // same record.
        job.fitfunctionout(s, 1, j, k) = 100 * s + 10 * j + k;  // 1jk / 2jk
        job.chi2values(s, 1, j, k) = -(100 * s + 10 * j + k);
      }
  const auto l = lines_of(result_text(job));
  // Count: 1 status record + 2 sets × (3 parameter records + 4 points × 2 columns) + 3 table
  // records = 1 + 2×11 + 3 = 26, so set 1 spans l[1..11], set 2 spans l[12..22] and the table
  // spans l[23..25].
  ASSERT_EQ(l.size(), 26u);
  // The status is an integer right-aligned in 30 columns, here 29 spaces and "0".
  EXPECT_EQ(l[0], std::string(29, ' ') + "0");
  EXPECT_EQ(l[1], "     1.000000000000000E+000");
  EXPECT_EQ(l[3], "     3.000000000000000E+000");
  // Model records of set 1: y column fastest, then point.
  EXPECT_EQ(l[4], "      1.110000000000000E+002     -1.110000000000000E+002");
  EXPECT_EQ(l[5], "      1.120000000000000E+002     -1.120000000000000E+002");
  EXPECT_EQ(l[6], "      1.210000000000000E+002     -1.210000000000000E+002");
  EXPECT_EQ(l[11], "      1.420000000000000E+002     -1.420000000000000E+002");
  // Set 2.
  EXPECT_EQ(l[12], "    -5.000000000000000E-001");
  EXPECT_EQ(l[14], "    -1.500000000000000E+000");
  EXPECT_EQ(l[15], "      2.110000000000000E+002     -2.110000000000000E+002");
  EXPECT_EQ(l[22], "      2.420000000000000E+002     -2.420000000000000E+002");
  // Parameter table: rows 1..4 of each parameter on one record.
  EXPECT_EQ(l[23],
            "      1.100000000000000E+001      2.100000000000000E+001      3.100000000000000E+001      "
            "4.100000000000000E+001");
  // Each model and table field is 28 characters wide, so a table record with 4 rows is 112 and a
  // model record with value and chi2 is 56, while single parameter values are 27 wide.
  EXPECT_EQ(l[25].size(), 112u);
  for (size_t i = 4; i <= 11; ++i) EXPECT_EQ(l[i].size(), 56u);
}

TEST(ResultFile, NumberLayouts) {
  struct Case {
    int status;
    double value;
    const char* status_line;
    const char* value_line;
  };
  // The cases cover a negative status, a zero value, a negative three-digit exponent and a large
  // mantissa, and show that the exponent always has a sign and three digits.
  const Case cases[] = {
      {0, 15.0, "                             0", "     1.500000000000000E+001"},
      {-3, -2.5, "                            -3", "    -2.500000000000000E+000"},
      {1, 0.0, "                             1", "     0.000000000000000E+000"},
      {42, 1.0e-300, "                            42", "     1.000000000000000E-300"},
      {7, -6.02214076e23, "                             7", "    -6.022140760000000E+023"},
  };
  for (const auto& c : cases) {
    // One set of one parameter with no observation files gives only three records: status, the
    // value, and one table record.
    JobArgs job = fx::make_job({0, 0, 0, 0, 0, 1, 1, 1});
    job.status = c.status;
    job.finalparameterset(1, 1) = c.value;
    const auto l = lines_of(result_text(job));
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], c.status_line);
    EXPECT_EQ(l[1], c.value_line);
  }
}

TEST(ResultFile, SetCountsAndEmptyFiles) {
  struct Case {
    const char* what;
    fx::JobSizes sizes;
    // Written into qualitylimit below, which the writer reads as the number of sets to write.
    int driver_sets;  // argument 10 as the driver leaves it
    size_t records;
  };
  // Worked counts: 7 sets with 3 requested gives 1 + 3×(2+2) + 2 = 15 records; a request of 9 with
  // only 2 sets allocated writes 2; a negative count writes no set records, leaving status plus 2
  // table records.
  const Case cases[] = {
      {"no observation files: sets hold parameters only", {0, 5, 1, 1, 1, 3, 2, 1}, 2, 1 + 2 * 3 + 3},
      {"negative file count counts as none", {-2, 5, 1, 1, 1, 3, 2, 1}, 2, 1 + 2 * 3 + 3},
      {"seven sets, driver filled one", {1, 2, 1, 1, 1, 2, 7, 1}, 7, 1 + 7 * (2 + 2) + 2},
      {"driver lowered the set count", {1, 2, 1, 1, 1, 2, 7, 1}, 3, 1 + 3 * (2 + 2) + 2},
      {"driver set count beyond the allocated sets", {1, 2, 1, 1, 1, 2, 2, 1}, 9, 1 + 2 * (2 + 2) + 2},
      {"negative set count", {1, 2, 1, 1, 1, 2, -4, 1}, -4, 1 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JobArgs job = fx::make_job(c.sizes);
    job.qualitylimit = c.driver_sets;
    // The guard skips jobs whose set array lacks (1,1). The nonzero 4.0 is why the zero check
    // below starts at index 2.
    if (job.finalparameterset.contains(1, 1)) job.finalparameterset(1, 1) = 4.0;
    const auto l = lines_of(result_text(job));
    EXPECT_EQ(l.size(), c.records);
    // Everything the driver left alone is written as the starter's zero.
    for (size_t i = 2; i < l.size(); ++i) {
      // Only single-value records are 27 wide; model and table records are wider and are skipped.
      if (l[i].size() == 27) {
        EXPECT_EQ(l[i], kZero) << i;
      }
    }
  }
}

TEST(ResultFile, FileIsReplacedWholeAndUnwritableDirectoryIsAnError) {
  fx::TempRoot root;
  const auto path = root.path() / kResultFile;
  // The old content is far longer than the new result, so equality proves the file is truncated,
  // not overwritten in place.
  fx::write_text_file(path, std::string(5000, 'x') + "\n");
  JobArgs job = fx::make_job({1, 1, 1, 1, 1, 1, 1, 1});
  write_result_file(path, job);
  EXPECT_EQ(fx::read_text_file(path), result_text(job));

  // Splits text at newlines. std::getline drops each newline, so a trailing newline adds no empty
  // element and the sizes asserted below count records.
  const auto missing = root.path() / "no-such-dir" / kResultFile;
  try {
    write_result_file(missing, job);
    ADD_FAILURE() << "no error";
  } catch (const OutputError& e) {
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos);
  }
}

}  // namespace
}  // namespace velor
