// A small job in the shared modules, built the way a driver leaves it before
// modelinit: one observation file with one y column, a parameter list that is
// registered in one model input file, best-sites tables filled with 1e99.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "framework/chi2_log.h"
#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "model/model.h"
#include "support/array.h"
#include "support/messages.h"

namespace velor::testing {

// One parameter of the job: its start value, whether it is fitted, its lower and upper limit, and
// the format it is registered with. Without an explicit format it is registered as "(ES25.15)".
struct ParamSpec {
  std::string name;
  double value;
  bool free;
  double lower;
  double upper;
  std::string format = "(ES25.15)";
};

// The vectors x, y and e are read together by point index. The point count is taken from x alone,
// so y and e need at least as many entries.
struct JobSpec {
  std::vector<double> x;  // observed x of file 1
  std::vector<double> y;  // observed y
  std::vector<double> e;  // errors
  std::vector<ParamSpec> params;
  int qualitylimit = 3;
  int detchi2 = 1;
};

// Each call first resets the three shared modules, so a test starts from this job alone. Nothing
// from an earlier build or run is left behind.
inline void build_job(const JobSpec& s) {
  variables.reset();
  functioncalling.reset();
  model.reset();
  Variables& V = variables;
  FunctionCalling& F = functioncalling;
  const int n = static_cast<int>(s.x.size());
  const int ma = static_cast<int>(s.params.size());
  V.numberexpfiles = 1;
  V.maxexplength = n;
  V.maxcolx = 1;
  V.maxcoly = 1;
  V.maxnumberranges = 1;
  V.parameternumber = ma;
  V.lengthexpdata.allocate(1);
  V.lengthexpdata(1) = n;
  V.numberxcolumns.allocate(1);
  V.numberxcolumns(1) = 1;
  V.numberycolumns.allocate(1);
  V.numberycolumns(1) = 1;
  V.numberranges.allocate(1);
  V.numberranges(1) = 1;
  V.expdatax.allocate(1, n, 1);
  V.expdatay.allocate(1, n, 1);
  V.expdatae.allocate(1, n, 1);
  for (int p = 1; p <= n; ++p) {
    V.expdatax(1, p, 1) = s.x[p - 1];
    V.expdatay(1, p, 1) = s.y[p - 1];
    V.expdatae(1, p, 1) = s.e[p - 1];
  }
  // Rows of paramset: 1 is the value, 2 is the free flag (1.0 or 0.0), 3 is the lower limit and 4
  // is the upper limit. values_row reads row 1 and free_flags reads row 2.
  V.paramset.allocate(4, ma);
  V.fitparametername.allocate(ma);
  V.fitparametervalue.allocate(ma);
  int nfit = 0;
  for (int i = 1; i <= ma; ++i) {
    const ParamSpec& p = s.params[i - 1];
    V.paramset(1, i) = p.value;
    V.paramset(2, i) = p.free ? 1.0 : 0.0;
    V.paramset(3, i) = p.lower;
    V.paramset(4, i) = p.upper;
    V.fitparametername(i) = p.name;
    nfit += p.free ? 1 : 0;
  }
  V.numberfreeparameter = nfit;
  V.converterinfit.allocate(nfit);
  // converterinfit(k) is the position of the k-th free parameter in the full list. For example,
  // free, fixed, free gives converterinfit = (1, 3).
  for (int i = 1, k = 0; i <= ma; ++i)
    if (s.params[i - 1].free) V.converterinfit(++k) = i;
  V.qualitylimit = s.qualitylimit;
  // Column 1 of each site holds a chi-square and columns 2 to nfit + 1 hold free values. 1e99
  // marks a site as empty, so any real chi-square ranks better.
  V.bestsitesparamset.allocate(s.qualitylimit, nfit + 1);
  for (int r = 1; r <= s.qualitylimit; ++r) V.bestsitesparamset(r, 1) = 1e99;
  V.bestsitesmodelvalues.allocate(s.qualitylimit, 1, n, 1);
  V.bestsiteschi2values.allocate(s.qualitylimit, 1, n, 1);
  // Room for model values of nfit + 1 vectors. A call that asks for more vector rows than this
  // goes beyond what is allocated here.
  V.modelfunction.allocate(nfit + 1, 1, 1, n);
  V.chisqvalues.allocate(Dim{0, 0});
  V.parallelizationflag = 1;

  // Registration: every parameter on line 1 of input file 1.
  V.numberinputfiles = 1;
  V.maxinputlines = 1;
  V.maxparameter = ma;
  F.numberparamperline.allocate(1, 1);
  F.numberparamperline(1, 1) = ma;
  F.parametername.allocate(1, 1, ma);
  // Unlike parametername, which starts at 1, the format table's extents start at 0. The entries
  // are still filled from index 1.
  F.parameterformat.allocate(Dim{0, 1}, Dim{0, 1}, Dim{0, ma});
  for (int i = 1; i <= ma; ++i) {
    F.parametername(1, 1, i) = s.params[i - 1].name;
    F.parameterformat(1, 1, i) = s.params[i - 1].format;
  }
  F.detchi2 = s.detchi2;
  F.gradientvariationvalue = 1e-3;
}

// Captures the standard channels and the fit's log for one test.
struct Capture {
  std::ostringstream out, err, log;
  // Fatal errors throw instead of ending the process, so tests can catch FatalError and then read
  // what was written to out, err and log.
  Capture() {
    set_std_streams(&out, &err);
    set_log_stream(&log);
    set_fatal_throws(true);
  }
  // Restores the default channels and fatal behaviour, so the next test is not left writing into
  // this capture.
  ~Capture() {
    set_std_streams(nullptr, nullptr);
    set_log_stream(nullptr);
    set_fatal_throws(false);
  }
};

// A batch of free-parameter vectors, one per row.
inline Array<double, 2> batch(const std::vector<std::vector<double>>& rows) {
  const int nvec = static_cast<int>(rows.size());
  // With no rows, the column count falls back to the job's free-parameter count. Otherwise every
  // row must have as many entries as the first.
  const int nfit = nvec ? static_cast<int>(rows[0].size()) : variables.numberfreeparameter;
  Array<double, 2> b(nvec, nfit);
  for (int v = 1; v <= nvec; ++v)
    for (int k = 1; k <= nfit; ++k) b(v, k) = rows[v - 1][k - 1];
  return b;
}

inline Array<int, 1> free_flags() {
  const int ma = variables.parameternumber;
  Array<int, 1> ia(ma);
  // A parameter counts as free only when its flag in paramset is exactly 1.0.
  for (int i = 1; i <= ma; ++i) ia(i) = variables.paramset(2, i) == 1.0 ? 1 : 0;
  return ia;
}

// Start values of all parameters, fixed ones included, in list order.
inline Array<double, 1> values_row() {
  const int ma = variables.parameternumber;
  Array<double, 1> a(ma);
  for (int i = 1; i <= ma; ++i) a(i) = variables.paramset(1, i);
  return a;
}

}  // namespace velor::testing
