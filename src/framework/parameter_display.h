// Where a parameter is registered, how its value is shown, and the two uses of
// that: comparing parameter sets and checking values against their limits.
//
// Display rule: the value is written with the format registered for the
// parameter; an integer format (one holding "I" or "i") writes the value
// truncated toward zero. A field that overflows ("*") is written again in free
// form. Two parameter sets are the same set when every free value displays
// alike.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace velor {

// Where a parameter of the job's list is first registered. All zero for an
// output-shift parameter (name holding "VELOROutputLSRAdjustementName"),
// which callers format with parameterformat(0,0,0).
struct RegisteredPlace {
  int intformat = 0;  // 1 when the registered format is an integer format
  int file = 0;       // input file
  int line = 0;       // line in that file, from 1
  int position = 0;   // position in that line, from 1
};

// System form: outputs first, listindex (1 .. parameternumber) last. A
// parameter registered nowhere ends the run with a message listing the
// registered names.
void indexformat(int& intformat, int& numinputfile_index, int& i_index, int& j_index,
                 int listindex);
RegisteredPlace indexformat(int listindex);
// The same search without the stop: nullopt for a parameter registered
// nowhere.
std::optional<RegisteredPlace> find_registered_place(int listindex);

// True when a stored format marks an integer parameter.
bool is_integer_format(const std::string& format);

// The display text of `value` under a stored format such as "(F8.3)", as the
// format writes it (leading blanks kept); free form (list-directed, leading
// blank kept) when the field overflows or an integer format meets a value
// outside the integer range.
std::string format_registered_value(double value, const std::string& format, bool intformat);
// The same for parameter `listindex` of the job's list, with its registered format.
std::string display_parameter_value(double value, int listindex);

// equalflag = 1 when every free value of the two sets (nfit values each, in
// the order of the free parameters of ia(ma)) displays alike, else 0.
void comparetwoparametersets(int& equalflag, int ma, int nfit, std::span<const int> ia,
                             std::span<const double> param_set_1,
                             std::span<const double> param_set_2);

// Checks every free parameter (paramset row 2 exactly 1) of parmval(ma)
// against its limits, warns and corrects in place: below the lower limit the
// value takes the limit, except that a lower limit of exactly 0 reflects the
// value at 0 (and a reflection that lands above the upper limit takes the
// upper limit); above the upper limit it takes the upper limit. outflag = 1
// when a value was outside.
void parameterlimitcheck(int& outflag, int ma, std::span<double> parmval);

}  // namespace velor
