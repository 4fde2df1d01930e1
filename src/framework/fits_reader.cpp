/*
 * Reads one model output FITS image into the caller's thread slot: pixel values go to the model
 * value array a and to functioncalling.valuesmodel_output, and, unless the output has only a y
 * column, each pixel's linear world coordinates go to xpointsmodel_output and on to
 * checkresamplingflag. Axes of length one are ignored; more than four axes, or more long axes than
 * x columns, refuse the file. A file that cannot be opened, is refused or whose pixels cannot be
 * read is reported and treated as empty, while a failed allocation ends the run. FitsFile closes
 * the file on every return.
 */
#include "framework/fits_reader.h"

#include <fitsio.h>

#include <new>
#include <vector>

#include "framework/external_run.h"
#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

constexpr int kMaxAxes = 4;
// Pixels per read call; 25000 pixels are read as 10000, 10000 and 5000.
constexpr long kBlock = 10000;

// The linear world coordinates of one image axis.
struct Axis {
  int number = 0;      // axis number in the file (1 .. NAXIS)
  long length = 0;
  double crpix = 0.0;  // reference pixel (a real: it may lie between pixels)
  double crval = 0.0;
  // A missing CDELT keeps a step of 1 per pixel, a missing CRPIX or CRVAL keeps 0.
  double cdelt = 1.0;
};

// Closes the file on every path out of the reader.
class FitsFile {
 public:
  ~FitsFile() {
    if (f_) {
      int status = 0;
      fits_close_file(f_, &status);
    }
  }
  bool open(const std::string& path) {
    int status = 0;
    // The plain disk-file opener: the name is a path, not CFITSIO's extended
    // file-name syntax (brackets, filters, URLs).
    if (fits_open_diskfile(&f_, path.c_str(), READONLY, &status) != 0) {
      // f_ is reset so the destructor does not close a file that never opened.
      f_ = nullptr;
      return false;
    }
    return true;
  }
  // Each keyword is read on its own; a missing one keeps the default.
  template <class T>
  bool key(int type, const std::string& name, T& value) const {
    int status = 0;
    // Reading into a temporary leaves value untouched when the keyword is missing or unreadable.
    T v{};
    if (fits_read_key(f_, type, name.c_str(), &v, nullptr, &status) != 0) return false;
    value = v;
    return true;
  }
  bool text_key(const std::string& name, std::string& value) const {
    int status = 0;
    char buf[FLEN_VALUE] = {0};
    if (fits_read_key(f_, TSTRING, name.c_str(), buf, nullptr, &status) != 0) return false;
    value = buf;
    return true;
  }
  bool read_pixels(long first, long count, double* out) const {
    int status = 0, anynul = 0;
    double nulval = 0.0;
    // first is the 1-based index of the first pixel in file order.
    return fits_read_img(f_, TDOUBLE, first, count, &nulval, out, &anynul, &status) == 0;
  }

 private:
  fitsfile* f_ = nullptr;
};

void report_cannot_open(const std::string& name) {
  // The log and the screen get the same text with different indentation.
  write_block({"", "Error in subroutine ReadFitsFile:", "  Can not open the FITS file: " + name, " ",
               "  Assume empty output file!", " ", " "},
              {Channel::Log});
  write_block({" ", " ", " Error in subroutine ReadFitsFile:", "   Can not open the FITS file: " + name, " ",
               "   Assume empty output file!", " ", " "},
              kOut);
}

void report_refused(const std::string& name, const std::string& why) {
  write_block({" ", indent(3, "Error in subroutine ReadFitsFile:"), indent(3, "The FITS file " + name),
               indent(3, why), indent(3, "Assume empty output file!"), " "},
              kErrAndLog);
}

void report_unreadable_pixels(const std::string& name) {
  write_block({" ", indent(3, "Error in subroutine ReadFitsFile:"),
               indent(3, "Can not read the pixel values of the FITS file: " + name),
               indent(3, "Assume empty output file!"), " "},
              kErrAndLog);
}

[[noreturn]] void fail_allocation(int n, long npixels, int maxx) {
  fatal({" ", indent(3, "Error in subroutine ReadFitsFile:"), indent(3, "Can not allocate the following variables:"),
         indent(5, "- xPointsModel_output(0:NumberOfUsedThreads - 1, npixels, MaxX)"),
         indent(5, "- valuesModel_output(0:NumberOfUsedThreads - 1, npixels)"), " ", indent(3, "Used parameters:"),
         " ", indent(5, "- NumberOfUsedThreads = " + fmt_i(n, 8)), indent(5, "- npixels = " + fmt_i(npixels, 8)),
         indent(5, "- MaxX = " + fmt_i(maxx, 8)), " ", " "},
        kErrAndLog, "Program aborted! Please restart the program!");
}

// The axes longer than one pixel, in file order, with their keywords.
std::vector<Axis> long_axes(const FitsFile& file, int naxis) {
  std::vector<Axis> axes;
  for (int i = 1; i <= naxis; ++i) {
    const std::string k = std::to_string(i);
    Axis a;
    a.number = i;
    // A missing NAXISk or a length of at most one drops the axis; lengths 100, 1, 20 keep axes 1
    // and 3 and give 2000 pixels.
    if (!file.key(TLONG, "NAXIS" + k, a.length) || a.length <= 1) continue;
    file.key(TDOUBLE, "CRPIX" + k, a.crpix);
    file.key(TDOUBLE, "CRVAL" + k, a.crval);
    file.key(TDOUBLE, "CDELT" + k, a.cdelt);
    axes.push_back(a);
  }
  return axes;
}

void allocate_work_arrays(int n, long npixels, int maxx) {
  FunctionCalling& fc = functioncalling;
  // Freed first so arrays sized for an earlier file do not remain.
  free_if_allocated(fc.xpointsmodel_output);
  free_if_allocated(fc.valuesmodel_output);
  try {
    // The first dimension runs over thread slots 0 to n - 1.
    fc.xpointsmodel_output.allocate(Dim{0, n - 1}, npixels, maxx);
    fc.valuesmodel_output.allocate(Dim{0, n - 1}, npixels);
  } catch (const std::bad_alloc&) {
    fail_allocation(n, npixels, maxx);
  }
}

// Reads every pixel in blocks through one buffer. False on a read error.
bool read_all_pixels(const FitsFile& file, Array<double, 4>& a, int slot, int NumOut, long npixels, int nl) {
  // The buffer is never larger than the image.
  std::vector<double> buffer(static_cast<size_t>(std::min(kBlock, npixels)));
  // a is filled only when NumOut lies within its second dimension and it has a first column;
  // points beyond nl go only to valuesmodel_output.
  const bool store = NumOut >= a.lbound(2) && NumOut <= a.ubound(2) && a.ubound(3) >= 1;
  for (long first = 1; first <= npixels; first += kBlock) {
    const long count = std::min(kBlock, npixels - first + 1);
    if (!file.read_pixels(first, count, buffer.data())) return false;
    for (long k = 0; k < count; ++k) {
      const long p = first + k;
      const double v = buffer[static_cast<size_t>(k)];
      if (store && p <= nl) a(slot, NumOut, 1, p) = v;
      functioncalling.valuesmodel_output(slot, p) = v;
    }
  }
  return true;
}

void clear_stored(Array<double, 4>& a, int slot, int NumOut, long npixels, int nl) {
  if (NumOut < a.lbound(2) || NumOut > a.ubound(2) || a.ubound(3) < 1) return;
  // After a failed read the points already copied into a are zeroed, so no partial image remains.
  for (long p = 1; p <= std::min<long>(npixels, nl); ++p) a(slot, NumOut, 1, p) = 0.0;
}

// Walks the points of the long axes (the first varying fastest) and gives each
// its world coordinates less the shift.
void compute_coordinates(const std::vector<Axis>& axes, int NumOut, int slot, long npixels, int maxx,
                         double shift, ModelPointTracker& tracker) {
  FunctionCalling& fc = functioncalling;
  const int c = static_cast<int>(axes.size());
  std::vector<long> index(axes.size(), 1);
  Array<double, 1> x(maxx);
  for (long p = 1; p <= npixels; ++p) {
    for (int k = 0; k < c; ++k) {
      const Axis& ax = axes[static_cast<size_t>(k)];
      // World coordinate = crval + (index - crpix) * cdelt - shift; crval 100, crpix 1, cdelt 0.5
      // and index 3 give 101 with no shift.
      const double value = ax.crval + (static_cast<double>(index[static_cast<size_t>(k)]) - ax.crpix) * ax.cdelt - shift;
      x(k + 1) = value;
      fc.xpointsmodel_output(slot, p, k + 1) = value;
    }
    checkresamplingflag(maxx, NumOut, static_cast<int>(p), x, fc.valuesmodel_output(slot, p), tracker);
    for (int k = 0; k < c; ++k) {
      // The indices advance like an odometer: the first axis steps, and past its length resets to
      // 1 and carries into the next.
      if (++index[static_cast<size_t>(k)] <= axes[static_cast<size_t>(k)].length) break;
      index[static_cast<size_t>(k)] = 1;
    }
  }
}

}  // namespace

void readfitsfile(Array<double, 4>& a, int NumOut, const std::string& filename, int& pointcount,
                  ModelPointTracker& tracker, int n, int nf, int ny, int nl, int MaxX) {
  (void)nf;
  (void)ny;
  const int slot = getthreadnumber();
  const std::string name = trim(filename);
  FitsFile file;
  if (!file.open(name)) {
    report_cannot_open(name);
    return;
  }
  int naxis = kMaxAxes;
  // A missing NAXIS keyword is taken as four axes.
  if (!file.key(TINT, "NAXIS", naxis)) naxis = kMaxAxes;
  if (naxis > kMaxAxes) {
    report_refused(name, "has " + std::to_string(naxis) + " axes; at most four are supported.");
    return;
  }
  const std::vector<Axis> axes = long_axes(file, naxis);
  long npixels = 1;
  for (const Axis& ax : axes) npixels *= ax.length;
  const bool onlyy = variables.onlyycolumn(NumOut) != 0;
  // With only a y column no coordinates are computed, so the axis count does not matter.
  if (!onlyy && static_cast<int>(axes.size()) > MaxX) {
    report_refused(name, "has " + std::to_string(axes.size()) +
                             " axes longer than one pixel, but the observation data have only " +
                             std::to_string(MaxX) + " x column(s).");
    return;
  }

  const double shift = current_lsr_adjustment(NumOut);
  // Allocation comes before reading; its failure ends the run.
  allocate_work_arrays(n, npixels, MaxX);
  if (!read_all_pixels(file, a, slot, NumOut, npixels, nl)) {
    report_unreadable_pixels(name);
    clear_stored(a, slot, NumOut, npixels, nl);
    free_if_allocated(functioncalling.xpointsmodel_output);
    free_if_allocated(functioncalling.valuesmodel_output);
    return;
  }
  // pointcount is set only after a successful read; the earlier returns leave it unchanged.
  pointcount = static_cast<int>(npixels);
  if (onlyy) return;
  // An image with no axis longer than one pixel has its single value stored but counts zero
  // points.
  if (axes.empty()) {
    pointcount = 0;
    return;
  }
  compute_coordinates(axes, NumOut, slot, npixels, MaxX, shift, tracker);
}

}  // namespace velor
