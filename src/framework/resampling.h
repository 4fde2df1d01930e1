// Carrying model output onto the observed x points when the model points do
// not coincide with them, and the optional rescaling to the model's integral.
#pragma once

#include <string_view>

#include "framework/output_reader.h"
#include "support/array.h"

namespace velor {

// Resampling and interpolation methods that the resampling knows. The
// registration reader rejects anything else when it reads the registration.
bool is_known_resampling_method(std::string_view method);      // "simple"
bool is_known_interpolation_method(std::string_view method);   // "nearest-neighbor", "linear"

// result = |S|, S the sum over columns c = 1 .. ncols and points i = 2 ..
// npoints of the trapezoid of y over x(., c). 0 with ncols < 1 or npoints < 2.
void multidimensionalintegration(double& result, int ncols, int npoints,
                                 const Array<double, 2>& x, const Array<double, 1>& y);

// Maps the ieff model points of output file NumOut, y column j (x values and
// values in functioncalling.xpointsmodel_output / valuesmodel_output of the
// calling slot) onto the observed points of observation file NumOut and stores
// them in atoncefunctionlocal(slot, NumOut, j, 1 ..). `points` holds the
// lowest and highest model point of the file; colx is the x extent.
void resample_model_output(Array<double, 4>& atoncefunctionlocal, int NumOut, int j, int ieff,
                           const ModelPointTracker& points, int colx);

}  // namespace velor
