/*
 * Writes the convolved model map as a four-axis FITS cube (x, y, channel and one Stokes plane)
 * using cfitsio. writemodelcube refuses a non-regular file in the cube's place and copies the map
 * into a buffer of nx·ny·channels doubles. It then deletes any old cube, creates the file, writes
 * the image and then the header keywords, taking the beam from the command-line telescope
 * settings. All cfitsio calls share one status variable, so once one call fails the later ones do
 * nothing, and the error is reported once at the end.
 */
#include "standalone/model_cube.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>
#include <vector>

#include "standalone/command_line.h"
#include "support/memory_limit.h"
#include "support/messages.h"
#include "support/text.h"
#include "support/whole_file.h"

namespace velor {

// Does nothing when status already holds an error. If the file opens, it is deleted and the
// delete's status is kept. If it cannot be opened, for example because it does not exist, the
// error is cleared, so a missing file is not a failure.
void deletefile(const std::string& name, int& status) {
  if (status > 0) return;
  fitsfile* f = nullptr;
  if (fits_open_file(&f, name.c_str(), READWRITE, &status) == 0) {
    fits_delete_file(f, &status);
  } else {
    status = 0;
    fits_clear_errmsg();
  }
}

// Prints the status text and then drains cfitsio's error-message stack to standard output. A zero
// or negative status prints nothing.
void printerror(int status) {
  if (status <= 0) return;
  char text[FLEN_STATUS] = {0};
  fits_get_errstatus(status, text);
  auto& out = out_stream();
  out << "FITSIO Error Status = " << status << ": " << fixed(text, 30) << '\n';
  char msg[FLEN_ERRMSG] = {0};
  while (fits_read_errmsg(msg)) out << fixed(msg, 80) << '\n';
  out.flush();
}

namespace {

// Beam keywords from the command-line settings: the diffraction beam of a
// single dish, the given size of an interferometer, or the explicit axes.
void beam(const CubeInput& in, double& bmaj, double& bmin, double& bpa) {
  const auto& g = globalvariables;
  // A telescope size that is not nearly zero takes precedence over the explicit BMIN, BMAJ and BPA
  // keys.
  if (std::fabs(g.telescope_size) > 2.2250738585072014e-308) {
    if (!g.inter_flag) {
      // For a single dish, the smaller of the first and last frequencies gives the larger beam
      // value. Both axes are set equal and the angle to 0.
      const double numin = std::min(in.first_frequency, in.last_frequency);
      bmaj = bmin = 365.74679876 / (numin * g.telescope_size) * 206264.80624709636;
    } else {
      bmaj = bmin = g.telescope_size;
    }
    bpa = 0.0;
  } else {
    // With no telescope size, the explicit keys are used as given; if none were set, all three
    // keywords are 0.
    bmaj = g.telescope_bmaj;
    bmin = g.telescope_bmin;
    bpa = g.telescope_bpa;
  }
}

// The cube's copy of the map, or false after reporting that it cannot be had.
bool make_working_map(int channels, int nx, int ny, std::vector<double>& workingmap) {
  try {
    require_memory(MemoryRequest({nx, ny, channels}, sizeof(double)),
                   "The model cube of " + std::to_string(nx) + " x " + std::to_string(ny) + " pixels over " +
                       std::to_string(channels) + " channels",
                   "its copy of the convolved map");
    // Negative counts are clamped to zero before the product is formed, so a negative size cannot
    // turn into a huge unsigned one.
    workingmap.assign(static_cast<size_t>(std::max(nx, 0)) * static_cast<size_t>(std::max(ny, 0)) *
                          static_cast<size_t>(std::max(channels, 0)),
                      0.0);
  } catch (const std::bad_alloc& e) {
    Block b{"", "Error in program LUMORA:"};
    add_allocation_lines(b, 2, "Can not allocate variable WorkingMap for the model cube!", refusal_line(e));
    b.push_back("");
    // The failure is reported on standard error and returned as false rather than ending the run.
    // spectrum_model_main then still closes its files before returning 1.
    write_block(b, {Channel::StdErr});
    return false;
  }
  return true;
}

}  // namespace

bool writemodelcube(int channels, int nx, int ny, const CubeInput& in) {
  // The library reads an old file before it replaces it and writes the new
  // one by seeking in it: a FIFO or a device in the cube's place would be
  // waited on or refused, never written.
  std::error_code ec;
  if (std::filesystem::exists(kModelCubeName, ec) && !keeps_its_content(kModelCubeName)) {
    out_stream() << "The file " << kModelCubeName << " is no regular file; the cube can only be written into one.\n"
                 << std::flush;
    return false;
  }
  std::vector<double> workingmap;
  if (!make_working_map(channels, nx, ny, workingmap)) return false;
  const size_t count = workingmap.size();
  // The map is copied only when its element count equals nx·ny·channels; otherwise the cube is
  // written with all zeros.
  if (in.map && in.map->size() == count) std::copy(in.map->data(), in.map->data() + count, workingmap.begin());

  int status = 0;
  deletefile(kModelCubeName, status);
  fitsfile* f = nullptr;
  long naxes[4] = {nx, ny, channels, 1};
  fits_create_file(&f, kModelCubeName, &status);
  // Records whether this run made the file, so that on failure only a file it created is removed.
  const bool created = status == 0;
  fits_write_imghdr(f, DOUBLE_IMG, 4, naxes, &status);
  fits_write_img_dbl(f, 1, 1, static_cast<LONGLONG>(count), workingmap.data(), &status);

  double bmaj = 0, bmin = 0, bpa = 0;
  beam(in, bmaj, bmin, bpa);
  // A single channel has no second frequency, so the channel width falls back to FreqStep. With
  // frequencies 1000 and 1000.5 the width is 0.5.
  const double cdelt3 = channels > 1 ? in.second_frequency - in.first_frequency : in.step;
  auto real_key = [&](const char* key, double v, const char* comment) {
    fits_write_key_dbl(f, key, v, 14, comment, &status);
  };
  auto int_key = [&](const char* key, long v) { fits_write_key_lng(f, key, v, nullptr, &status); };
  auto text_key = [&](const char* key, const char* v, const char* comment) {
    fits_write_key_str(f, key, v, comment, &status);
  };
  real_key("BSCALE", 1.0, "PHYSICAL = PIXEL * BSCALE + BZERO");
  real_key("BZERO", 0.0, nullptr);
  real_key("BMAJ", bmaj, nullptr);
  real_key("BMIN", bmin, nullptr);
  real_key("BPA", bpa, nullptr);
  text_key("BTYPE", "Intensity", nullptr);
  text_key("BUNIT", "KELVIN", "Brightness (pixel) unit");
  text_key("CTYPE1", "RA---SIN", nullptr);
  real_key("CRVAL1", 0.0, nullptr);
  real_key("CDELT1", in.sizeofpixel_deg, nullptr);
  int_key("CRPIX1", 1);
  text_key("CUNIT1", "deg", nullptr);
  text_key("CTYPE2", "DEC--SIN", nullptr);
  real_key("CRVAL2", 0.0, nullptr);
  real_key("CDELT2", in.sizeofpixel_deg, nullptr);
  int_key("CRPIX2", 1);
  text_key("CUNIT2", "deg", nullptr);
  text_key("CTYPE3", "FREQ", nullptr);
  real_key("CRVAL3", in.first_frequency, nullptr);
  real_key("CDELT3", cdelt3, nullptr);
  int_key("CRPIX3", 1);
  text_key("CUNIT3", "MHz", nullptr);
  text_key("CTYPE4", "STOKES", nullptr);
  real_key("CRVAL4", 1.0, nullptr);
  real_key("CDELT4", 1.0, nullptr);
  real_key("CRPIX4", 1.0, nullptr);
  text_key("CUNIT4", "", nullptr);
  real_key("RESTFRQ", 0.0, "Rest Frequency (Hz)");
  int close_status = 0;
  // After an earlier error, closing uses a separate status so that the first error code survives
  // for the report. Otherwise a failing close sets status itself.
  if (f) fits_close_file(f, status > 0 ? &close_status : &status);
  if (status > 0) {
    printerror(status);
    // A cube left half written is worse than none; a file we did not create
    // (one that could not be replaced) stays.
    if (created) {
      std::error_code ec;
      std::filesystem::remove(kModelCubeName, ec);
    }
    return false;
  }
  return true;
}

}  // namespace velor
