#include "support/list_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/format.h"

using namespace velor;

TEST(ListReader, ReadsAcrossRecordsAndSkipsTheRest) {
  std::istringstream in("3, 4\n5 ignored words\n1.5D2 -2e-1 'a b' text\n30/ 8\n7\n");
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
  int value = 0;
  r.read(value);  // a slash after the last value ends the record
  EXPECT_EQ(value, 30);
  r.read(value);
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(r.at_end());
}

// Every target of a read must be given a value. Nulls, null repeats and a
// slash before the last target are errors naming the value; the same marks
// after the last target are skipped with the rest of the record.
TEST(ListReader, EveryNeededValueMustBeGiven) {
  struct Case {
    const char* text;
    size_t count;
    std::vector<double> values;  // empty: refused
    const char* message;         // for a refusal
  } cases[] = {
      // refused
      {"1.0,,2.0\n", 3, {}, "record 1: value 2 of 3 not given"},
      {"1.0, ,2.0\n", 3, {}, "value 2 of 3 not given"},
      {",1 1 2\n", 4, {}, "value 1 of 4 not given"},
      {"2*\n", 2, {}, "value 1 of 2 not given"},
      {"1.0 3*\n", 3, {}, "value 2 of 3 not given"},
      {"1.0 /\n", 2, {}, "value 2 of 2 not given"},
      {"/\n", 1, {}, "value 1 of 1 not given"},
      {"1.0,\n,2.0\n", 2, {}, "record 2: value 2 of 2 not given"},
      {"1.0\n/\n", 3, {}, "record 2: value 2 of 3 not given"},
      // given: the neighbours that stay as they were
      {"30.0/\n", 1, {30}, ""},
      {"1 2 3,,/ x\n", 3, {1, 2, 3}, ""},
      {"1 2,,\n", 2, {1, 2}, ""},
      {"1 2 3*\n", 2, {1, 2}, ""},
      {"2*5\n", 2, {5, 5}, ""},
      {"3*2.5 4\n", 4, {2.5, 2.5, 2.5, 4}, ""},
      {"1.0,\n2.0\n", 2, {1, 2}, ""},
      // The end of a record separates like a blank: a comma that starts the
      // next one is the separator after the value, no null.
      {"1.0\n,2.0\n", 2, {1, 2}, ""},
      {"1.0 \n , 2.0\n", 2, {1, 2}, ""},
      {"1.0\n\n  \n2.0\n", 2, {1, 2}, ""},
      {"1,2, 3\n", 3, {1, 2, 3}, ""},
      {"2.6+121 1-2\n", 2, {2.6e121, 0.01}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    ListReader r(in, "f.dat");
    if (!c.values.empty()) {
      EXPECT_EQ(r.read_reals(c.count), c.values);
      continue;
    }
    try {
      r.read_reals(c.count);
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("file f.dat, record "), std::string::npos) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
  // Integers and texts take the same rule.
  std::istringstream in("4,,1 1\n");
  ListReader r(in, "g.dat");
  int n[4] = {};
  EXPECT_THROW(r.read(n[0], n[1], n[2], n[3]), InputError);
}

// A header line is one whose first item is a text; a record whose first item
// starts values (a number, a repeat of one, a null, a slash) is data, to be
// read and refused where a value is missing.
TEST(ListReader, FirstItemIsText) {
  struct Case {
    const char* record;
    bool text;
  } cases[] = {{"current distance = 1", true}, {"'1.0' 2", true}, {"Frequency (MHz)", true}, {"NaNx", true},
               {"2*x 1", true},                {"", false},         {"   ", false},             {"100 1 2", false},
               {"100/ 1 2", false},            {"100,1", false},    {"2*101 1", false},         {"2* 1", false},
               {",1 2 3", false},              {"/", false},        {"  1.5-5", false},         {"NaN 1", false}};
  for (const auto& c : cases) EXPECT_EQ(first_item_is_text(c.record), c.text) << "\"" << c.record << "\"";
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
               {"  7.  ", true, 7},
               // exponents without their letter, as three-digit exponents are written
               {"2.599999999999999+121", true, 2.599999999999999e121},
               {"-1.000000000000000-120", true, -1e-120}, {"1.5-5", true, 1.5e-5}, {"1+300", true, 1e300},
               {".25-100", true, 0.25e-100}, {"2.5Q+3", true, 2500}, {"2.5q-1", true, 0.25},
               // still no number
               {"1.5+", false, 0}, {"1.5-", false, 0}, {"1.5e+", false, 0}, {"1.5+-3", false, 0},
               {"1.5e+-3", false, 0}, {"1.5+3.0", false, 0}, {"1.5+3e2", false, 0}, {"+-1", false, 0},
               {"-+1", false, 0}, {"1-2-3", false, 0}, {"-", false, 0}, {"+", false, 0}, {".+5", false, 0},
               {"1.5 +3", false, 0}, {"e5", false, 0}, {"--1", false, 0}};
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

// What the system writes, the system reads back: every real field the writers
// produce at exponents of two and three digits (where the exponent letter is
// dropped), through the same reader that reads the job, log and model files.
TEST(ListReader, ReadsBackEveryRealFieldTheWritersProduce) {
  const double mantissas[] = {2.599999999999999, -1.0, 9.87654321};
  const int exponents[] = {99, 100, 120, 300, -99, -100, -300};
  struct Writer {
    const char* name;
    std::string (*write)(double);
    double rel;  // the precision of the field
  } writers[] = {
      {"ES25.15", [](double x) { return fmt_es(x, 25, 15); }, 1e-15},
      {"ES27.15E3", [](double x) { return fmt_es(x, 27, 15, 3); }, 1e-15},
      {"ES26.15", [](double x) { return fmt_es(x, 26, 15); }, 1e-15},
      {"ES25.16E3", [](double x) { return fmt_es(x, 25, 16, 3); }, 1e-16},
      {"ES20.10", [](double x) { return fmt_es(x, 20, 10); }, 1e-10},
      {"E15.7", [](double x) { return fmt_e(x, 15, 7); }, 1e-7},
      {"1PE12.4", [](double x) { return fmt("(1PE12.4)", {x}); }, 1e-4},
      {"D25.15", [](double x) { return fmt_d(x, 25, 15); }, 1e-15},
      {"list item", [](double x) { return list_item(x); }, 1e-16},
      {"free form", [](double x) { return free_form(x); }, 1e-16},
  };
  for (const Writer& w : writers)
    for (double m : mantissas)
      for (int e : exponents) {
        const double x = m * std::pow(10.0, e);
        const std::string text = w.write(x);
        ASSERT_EQ(text.find('*'), std::string::npos) << w.name << " " << x;
        std::istringstream in(text + "  " + text + "\n");
        ListReader r(in, "f");
        double a = 0, b = 0;
        ASSERT_NO_THROW(r.read(a, b)) << w.name << " \"" << text << "\"";
        EXPECT_NEAR(a / x, 1.0, w.rel) << w.name << " \"" << text << "\"";
        EXPECT_EQ(a, b);
      }
}
