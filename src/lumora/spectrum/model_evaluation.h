// One evaluation of the line model: a vector of free-parameter values in, the
// model intensity at every observed channel and the chi-square out.
#pragma once

#include <span>

#include "lumora/spectrum/spectrum_common.h"
#include "support/array.h"

namespace velor {

// Computes the model spectrum of `parametervector` (the free values in the
// order of the rows of conversiontablevelorlumoraparam) into
// modelfunclist(1..numberofdatapoints) and its chi-square against the observed
// channels into chi2value. The component table, molecule index and ratio
// table are the set-up's; the free values go only into the evaluation's own
// copies. `modelfunctionflag` is handed on to the beam convolution as its
// store flag; `threadnumber` is the caller's rank (only a negative value is
// reported).
void modelcalcspectrum(int nfree, std::span<const double> parametervector, int modelfunctionflag,
                       int numberofcomponents, double& chi2value, const Array<int, 1>& compmoleculeindex,
                       const Array<double, 2>& lumoraparameter, int numberofmolecules,
                       const Array<double, 2>& isoratioconversiontable, int numberofdatapoints,
                       Array<double, 1>& modelfunclist, int threadnumber);

// The steps of an evaluation that the tests reach on their own.

// Puts the free values into ev (conversion of logarithmic values, width
// floors, fitted isotopologue ratios).
void put_free_parameters(EvaluationCopies& ev, std::span<const double> parametervector);
// Multiplies the ratios built from global isotopologue-ratio parameters in.
void apply_global_iso_ratios(EvaluationCopies& ev, std::span<const double> parametervector);
// Partition function of every molecule tied to every line component.
void fill_partition_functions(EvaluationCopies& ev);
// Isotopologue slots of the widest row of the ratio table (at least 1).
int max_num_iso(const EvaluationCopies& ev);

}  // namespace velor
