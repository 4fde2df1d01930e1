// Set-up entry of the built-in line model: database names, the partition
// function temperature grid, then the parameter reader and the two loaders.
#pragma once

#include <string>
#include <vector>

namespace velor {

// Prepares the whole lumoracore state for the run; stops the run on error.
void lumorainitvar();

// One temperature column of the partition-function table.
struct PartitionGridColumn {
  std::string name;  // "PF_" + integer part + "_" + three decimals
  double log10t;     // log10 of the three-decimal temperature (kelvin)
};

// The 110 columns in ascending temperature order: 10^(0.03 k) for k = 1 ..
// 100 written with three decimals, merged with 2.725, 5, 9.375, 18.75, 37.5,
// 75, 150, 225, 300 and 500 K.
const std::vector<PartitionGridColumn>& partition_function_grid();

// The first two steps of lumorainitvar: the table and column names of the
// database, and the temperature grid of the partition functions.
void set_database_names();
void set_temperature_grid();

// Molecules that have transitions but no row in the partition-function table
// get a warning naming them (their partition function is 1 everywhere).
void warn_missing_partition_functions();

}  // namespace velor
