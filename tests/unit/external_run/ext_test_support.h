// Shared set-up of the external-run tests: a temporary job root, observations
// made up in memory, output registrations written as files and read by the
// registration reader, and capture of the message channels.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../functioncalling/fc_test_support.h"
#include "fixtures/jobs/job_writer.h"
#include "framework/functioncalling.h"
#include "framework/output_reader.h"
#include "framework/registration.h"
#include "framework/variables.h"
#include "support/messages.h"

namespace velor::test {

// Points of one observation file: per point its x values.
using Points = std::vector<std::vector<double>>;

// Observation files with the given points (one y column each unless ny is
// given), and the lowest and highest point and direction of each file as the
// driver derives them. No ranges.
inline void set_observations(const std::vector<Points>& files, int ny = 1) {
  Variables& v = variables;
  const int nf = static_cast<int>(files.size());
  int nl = 1, nx = 1;
  for (const Points& f : files) {
    nl = std::max(nl, static_cast<int>(f.size()));
    for (const auto& p : f) nx = std::max(nx, static_cast<int>(p.size()));
  }
  v.numberexpfiles = nf;
  v.maxexplength = nl;
  v.maxcolx = nx;
  v.maxcoly = ny;
  v.maxnumberranges = 1;
  v.lengthexpdata.allocate(nf);
  v.numberxcolumns.allocate(nf);
  v.numberycolumns.allocate(nf);
  v.numberranges.allocate(nf);
  v.expdatax.allocate(nf, nl, nx);
  v.expdatay.allocate(nf, nl, ny);
  v.expdatae.allocate(nf, nl, ny);
  v.minrange.allocate(nf, 1, nx);
  v.maxrange.allocate(nf, 1, nx);
  v.firstpointexpdata.allocate(nf, nx);
  v.lastpointexpdata.allocate(nf, nx);
  v.expdata_reversed_flag.allocate(nf);
  for (int f = 1; f <= nf; ++f) {
    const Points& pts = files[f - 1];
    const int m = pts.empty() ? 0 : static_cast<int>(pts[0].size());
    v.lengthexpdata(f) = static_cast<int>(pts.size());
    v.numberxcolumns(f) = m;
    v.numberycolumns(f) = ny;
    for (int c = 1; c <= nx; ++c) {
      v.firstpointexpdata(f, c) = 1e99;
      v.lastpointexpdata(f, c) = -1e99;
    }
    for (int p = 1; p <= static_cast<int>(pts.size()); ++p) {
      bool low = true, high = true;
      for (int c = 1; c <= m; ++c) {
        v.expdatax(f, p, c) = pts[p - 1][c - 1];
        low = low && pts[p - 1][c - 1] <= v.firstpointexpdata(f, c);
        high = high && pts[p - 1][c - 1] >= v.lastpointexpdata(f, c);
      }
      for (int c = 1; c <= m; ++c) {
        if (low) v.firstpointexpdata(f, c) = pts[p - 1][c - 1];
        if (high) v.lastpointexpdata(f, c) = pts[p - 1][c - 1];
      }
    }
    bool falls = true;
    for (int c = 1; c <= m && !pts.empty(); ++c) falls = falls && pts.front()[c - 1] >= pts.back()[c - 1];
    v.expdata_reversed_flag(f) = falls ? 1 : 0;
  }
  v.atoncefunction.allocate(Dim{0, 0}, nf, ny, nl);
}

// Writes the output registration files (and input ones, if any were written
// before) and reads them with the registration reader.
inline void register_outputs(const std::vector<fixtures::OutputRegistration>& outs,
                             const std::filesystem::path& job_dir) {
  Variables& v = variables;
  v.numberoutputfiles = static_cast<int>(outs.size());
  v.maxinputlines = std::max(v.maxinputlines, 1);
  v.maxparameter = std::max(v.maxparameter, 1);
  for (size_t k = 0; k < outs.size(); ++k)
    fixtures::write_output_registration(job_dir, static_cast<int>(k + 1), outs[k]);
  int status = -1;
  registrationmask(status);
  ASSERT_EQ(status, 0);
}

// Linear grid lo, lo + step, ... (n points, one x column).
inline Points grid(double lo, double step, int n) {
  Points p;
  for (int k = 0; k < n; ++k) p.push_back({lo + step * k});
  return p;
}

// Writes `text` as `name` into the run directory (created when missing).
inline void write_output_file(const TempJob& job, const std::string& name, const std::string& text) {
  write_file(job.run_dir() / name, text);
}

// Reads the run's output files into variables.atoncefunction, slot 0.
inline void read_run_output() {
  const Variables& v = variables;
  readdataoffitfunction(variables.atoncefunction, v.numberoutputfiles, 1, v.numberexpfiles, v.maxexplength,
                        v.maxcoly, v.maxcolx);
}

// Model values of observation file f, y column j, points 1 .. its length.
inline std::vector<double> model_values(int f, int j = 1) {
  std::vector<double> r;
  for (int p = 1; p <= variables.lengthexpdata(f); ++p) r.push_back(variables.atoncefunction(0, f, j, p));
  return r;
}

// Text lines "x y" of a model.
inline std::string columns(const std::vector<std::pair<double, double>>& xy) {
  std::ostringstream s;
  s.precision(17);
  for (const auto& [x, y] : xy) s << x << ' ' << y << '\n';
  return s.str();
}

}  // namespace velor::test
