// The partition-function temperature grid and the database names.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lumora/lumoracore.h"
#include "lumora/setup/setup.h"
#include "specdb/specdb.h"

namespace velor {
namespace {

// The grid temperatures in column order.
const char* const kTemperatures[] = {
    "1.072",   "1.148",   "1.230",   "1.318",   "1.413",   "1.514",   "1.622",    "1.738",   "1.862",   "1.995",
    "2.138",   "2.291",   "2.455",   "2.630",   "2.725",   "2.818",   "3.020",    "3.236",   "3.467",   "3.715",
    "3.981",   "4.266",   "4.571",   "4.898",   "5.000",   "5.248",   "5.623",    "6.026",   "6.457",   "6.918",
    "7.413",   "7.943",   "8.511",   "9.120",   "9.375",   "9.772",   "10.471",   "11.220",  "12.023",  "12.882",
    "13.804",  "14.791",  "15.849",  "16.982",  "18.197",  "18.750",  "19.498",   "20.893",  "22.387",  "23.988",
    "25.704",  "27.542",  "29.512",  "31.623",  "33.884",  "36.308",  "37.500",   "38.905",  "41.687",  "44.668",
    "47.863",  "51.286",  "54.954",  "58.884",  "63.096",  "67.608",  "72.444",   "75.000",  "77.625",  "83.176",
    "89.125",  "95.499",  "102.329", "109.648", "117.490", "125.893", "134.896",  "144.544", "150.000", "154.882",
    "165.959", "177.828", "190.546", "204.174", "218.776", "225.000", "234.423",  "251.189", "269.153", "288.403",
    "300.000", "309.030", "331.131", "354.813", "380.189", "407.380", "436.516",  "467.735", "500.000", "501.187",
    "537.032", "575.440", "616.595", "660.693", "707.946", "758.578", "812.831",  "870.964", "933.254", "1000.000"};

// The one dot in the temperature text is replaced, so "300.000" becomes "PF_300_000".
std::string column_name(const std::string& t) {
  std::string s = "PF_" + t;
  s[s.find('.')] = '_';
  return s;
}

TEST(TemperatureGrid, EveryColumnNameAndLogarithm) {
  lumoracore.reset();
  set_database_names();
  set_temperature_grid();
  const auto& lc = lumoracore;
  // The grid holds 110 temperatures, one per partition-function column.
  ASSERT_EQ(lc.numberoftemperatures, 110);
  ASSERT_EQ(lc.columnnamespartfunc.size(), 110u);
  for (int i = 1; i <= 110; ++i) {
    const std::string t = kTemperatures[i - 1];
    EXPECT_EQ(lc.columnnamespartfunc(i), column_name(t)) << i;
    // temppartfunc holds the base-10 logarithm of each temperature, checked as 10^value / T within
    // 1e-12.
    EXPECT_NEAR(std::pow(10.0, lc.temppartfunc(i)) / std::stod(t), 1.0, 1e-12) << i;
  }
  EXPECT_EQ(lc.columnnamespartfunc(1), "PF_1_072");
  EXPECT_EQ(lc.columnnamespartfunc(91), "PF_300_000");
  EXPECT_EQ(lc.columnnamespartfunc(110), "PF_1000_000");
  EXPECT_NEAR(lc.temppartfunc(1), 0.030194785356751, 1e-15);
  EXPECT_NEAR(lc.temppartfunc(91), 2.47712125471966, 1e-14);
  // log10(1000) is compared exactly to 3.
  EXPECT_EQ(lc.temppartfunc(110), 3.0);
  EXPECT_EQ(lc.templow, lc.temppartfunc(1));
  EXPECT_EQ(lc.temphigh, lc.temppartfunc(110));
  // Entry 91 of the table is 300.000, and the loop runs from 1 to 110 in steps of 1 over every
  // column.
  EXPECT_EQ(lc.column300kpartfunc, 91);
  EXPECT_EQ(lc.firsti, 1);
  EXPECT_EQ(lc.lasti, 110);
  EXPECT_EQ(lc.stepi, 1);
}

TEST(TemperatureGrid, SecondSetUpRebuildsTheSameGrid) {
  lumoracore.reset();
  set_temperature_grid();
  const auto first = lumoracore.columnnamespartfunc;
  // A second call must produce the same 110 names, not append to or shift the grid.
  set_temperature_grid();
  EXPECT_EQ(lumoracore.columnnamespartfunc, first);
}

// The database generator derives its columns on its own; both must agree.
TEST(TemperatureGrid, GeneratorWritesTheColumnsTheLoaderReads) {
  const auto& names = specdb::grid_column_names();
  const auto& temps = specdb::grid_temperatures();
  ASSERT_EQ(names.size(), 110u);
  for (size_t i = 0; i < 110; ++i) {
    // The generator's names and temperatures must match partition_function_grid and the table
    // above entry by entry, or the loader would ask for columns the database lacks.
    EXPECT_EQ(names[i], partition_function_grid()[i].name);
    EXPECT_DOUBLE_EQ(temps[i], std::stod(kTemperatures[i]));
  }
}

TEST(DatabaseNames, TableAndColumnNames) {
  lumoracore.reset();
  // These are the table and column names that the loader's statements use against databases built
  // by specdb.
  set_database_names();
  const auto& lc = lumoracore;
  EXPECT_EQ(lc.nameofradtranstable, "transitions");
  EXPECT_EQ(lc.nameofpartfunctable, "partitionfunctions");
  EXPECT_EQ(lc.columnnamefornametransitions, "T_Name");
  EXPECT_EQ(lc.columnnameforfreqtransitions, "T_Frequency");
  EXPECT_EQ(lc.columnnameforinttransitions, "T_Intensity");
  EXPECT_EQ(lc.columnnameforeinsteinatransitions, "T_EinsteinA");
  EXPECT_EQ(lc.columnnameforfreqerrtransitions, "T_Uncertainty");
  EXPECT_EQ(lc.columnnameforelowtransitions, "T_EnergyLower");
  EXPECT_EQ(lc.columnnameforguptransitions, "T_UpperStateDegeneracy");
  EXPECT_EQ(lc.columnnameforlowerqntransitions, "T_LowerStateQuantumNumbers");
  EXPECT_EQ(lc.columnnameforupperqntransitions, "T_UpperStateQuantumNumbers");
  EXPECT_EQ(lc.columnnamefornamepartfunc, "PF_Name");
}

}  // namespace
}  // namespace velor
