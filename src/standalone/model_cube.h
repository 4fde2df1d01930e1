// FITS cube of the beam-convolved model map (sub-beam description only).
#pragma once

#include <string>

#include "support/array.h"

namespace velor {

inline const char* const kModelCubeName = "ModelCube__total-intensities.fits";

// What the cube writer needs from the line model.
struct CubeInput {
  const Array<double, 3>* map = nullptr;  // (nx, ny, channels) convolved total intensity
  double sizeofpixel_deg = 0;             // edge of one model pixel
  double first_frequency = 0;             // first channel of the first range, MHz
  double second_frequency = 0;            // its second channel (unused for one channel)
  double last_frequency = 0;              // its last channel
  double step = 0;                        // the grid step, CDELT3 of a one-channel range
};

// Writes the cube into the current directory. Returns false after a FITS
// failure, which is reported on standard output (a cube this call created is
// then removed, while a file it could not replace is left alone), when
// something other than a regular file stands in the cube's place (reported on
// standard output, and left alone), or when the copy of the map cannot be had
// (reported on standard error).
bool writemodelcube(int channels, int nx, int ny, const CubeInput& in);

// Removes an existing FITS file of that name (nothing else); a non-positive
// status on return.
void deletefile(const std::string& name, int& status);

// Reports a FITS error status with the library's message stack.
void printerror(int status);

}  // namespace velor
