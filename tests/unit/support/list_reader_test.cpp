#include "support/list_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace velor;

TEST(ListReader, ReadsAcrossRecordsAndSkipsTheRest) {
  std::istringstream in("3, 4\n5 ignored words\n1.5D2 -2e-1 'a b' text\n/\n7\n");
  ListReader r(in, "job.dat");
  int a = 0, b = 0, c = 0;
  r.read(a, b, c);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(c, 5);
  EXPECT_EQ(r.record(), 2);
  double x = 0, y = 0;
  std::string s, t;
  r.read(x, y, s, t);
  EXPECT_EQ(x, 150.0);
  EXPECT_EQ(y, -0.2);
  EXPECT_EQ(s, "a b");
  EXPECT_EQ(t, "text");
  int keep = 9;
  r.read(keep);  // a slash ends the read; the target keeps its value
  EXPECT_EQ(keep, 9);
  r.read(keep);
  EXPECT_EQ(keep, 7);
  EXPECT_TRUE(r.at_end());
}

TEST(ListReader, RepeatCountsAndNullValues) {
  std::istringstream in("3*2.5 ,, 4\n");
  ListReader r(in, "f");
  double v[5] = {0, 0, 0, 9, 0};
  r.read(v[0], v[1], v[2], v[3], v[4]);
  EXPECT_EQ(v[0], 2.5);
  EXPECT_EQ(v[2], 2.5);
  EXPECT_EQ(v[3], 9);  // null value keeps it
  EXPECT_EQ(v[4], 4);
}

TEST(ListReader, ErrorsNameFileAndRecord) {
  struct Case {
    const char* text;
    const char* needle;
  } cases[] = {
      {"1\nabc\n", "file job.dat, record 2: cannot read \"abc\" as an integer"},
      {"1\n2.5\n", "record 2: cannot read \"2.5\" as an integer"},
      {"1\n", "end of file"},
      {"1\n99999999999\n", "out of range"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    ListReader r(in, "job.dat");
    int a = 0, b = 0;
    try {
      r.read(a);
      r.read(b);
      ADD_FAILURE() << c.text;
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
    }
  }
  std::istringstream in("1.5x\n");
  ListReader r(in, "f");
  double d = 0;
  EXPECT_THROW(r.read(d), InputError);
  EXPECT_THROW(ListReader::open("/nonexistent/file.dat"), InputError);
}

TEST(ListReader, ParseRealTable) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {{"1", true, 1},       {"-1.5d-3", true, -1.5e-3}, {"+.5", true, 0.5}, {"1E+2", true, 100},
               {"1e", false, 0},     {"0x10", false, 0},         {"", false, 0},     {"1.2.3", false, 0},
               {"  7.  ", true, 7}};
  for (const auto& c : cases) {
    double v = 0;
    EXPECT_EQ(parse_real(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  double v = 0;
  EXPECT_TRUE(parse_real("NaN", v));
  EXPECT_TRUE(std::isnan(v));
}
