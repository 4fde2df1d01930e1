// The two chi-square entries of the algorithm cores. Both are the same in
// every program; they reach the model through the installed layer's batch
// evaluation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "framework/chi2_log.h"
#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "model/gradient.h"
#include "model/layer_kit.h"
#include "model/model.h"
#include "support/memory_limit.h"

namespace velor {

namespace {

const char* const kLmHeader = "Error in subroutine ModelCalcChiFunctionLM:";

std::span<const int> as_span(const Array<int, 1>& a) { return {a.data(), a.size()}; }

// The free entries of `a` take the values `free` in parameter order.
void put_free_values(int ma, const Array<int, 1>& ia, Array<double, 1>& a,
                     std::span<const double> free) {
  size_t k = 0;
  for (int i = 1; i <= ma; ++i)
    if (ia(i) != 0 && k < free.size()) a(i) = free[k++];
}

}  // namespace

void modelcalcchifunctiongeneral(int ma, const Array<int, 1>& ia, Array<double, 1>& a, int nvec,
                                 int nfit, int nf, int nl, int ny,
                                 const Array<double, 2>& parametervectorset,
                                 Array<double, 1>& chi2valuesvector) {
  modelcalcchifunction(nfit, nvec, parametervectorset, false, ma, a, ia, variables.maxcolx, nf,
                       nl, ny, chi2valuesvector);
  if (nvec < 1 || !variables.writechi2flag) return;
  std::vector<double> row(std::max(nfit, 0));
  for (int v = 1; v <= nvec; ++v) {
    for (int k = 1; k <= nfit; ++k) row[k - 1] = parametervectorset(v, k);
    put_free_values(ma, ia, a, row);
    write_chi2_log_line(chi2valuesvector(v), as_span(ia), row);
  }
}

namespace {

// Work arrays of one Levenberg-Marquardt call.
struct LmWork {
  Array<double, 2> parametervectorset;  // (nfit + 1, nfit)
  Array<double, 1> modelparamcopy;      // (ma)
  Array<double, 1> steph;               // (ma)
  Array<int, 1> changesign_flag;        // (ma)
  Array<double, 1> pointgradient;       // (ma)
  Array<double, 4> gradienthelp;        // (nfit, nf, ny, nl)
  Array<double, 1> chi2values;          // (nfit + 1)
};

// The work arrays and the batch of one call, refused as a whole before any
// of them is allocated when they do not fit the memory this process may use.
void allocate_lm_work(LmWork& w, int ma, int nfit, int nf, int nl, int ny) {
  MemoryRequest r;
  r.add({std::int64_t{nfit} + 1, nfit}, sizeof(double));  // parametervectorset
  r.add({ma}, 3 * sizeof(double) + sizeof(int));          // modelparamcopy, steph, pointgradient, changesign_flag
  r.add({nfit, nf, ny, nl}, sizeof(double));              // gradienthelp
  r.add({nfit}, sizeof(double));                          // the trial vector
  r.add(batch_request(std::int64_t{nfit} + 1, nfit));
  try {
    require_memory(r, "The number of free parameters (" + std::to_string(nfit) + ")",
                   "the varied parameter vectors and work arrays of the Levenberg-Marquardt entry");
    w.parametervectorset.allocate(nfit + 1, nfit);
    w.steph.allocate(ma);
    w.changesign_flag.allocate(ma);
    w.pointgradient.allocate(ma);
    w.gradienthelp.allocate(nfit, nf, ny, nl);
  } catch (const std::bad_alloc& e) {
    model_error_block(kLmHeader, "Can not allocate the work arrays for thread = ", "alloc_status = ", 1,
                      refusal_line(e));
  }
}

// One observed point of the sums: model value m0 and, with the gradient, the
// derivative of every free parameter by full index in pointgradient.
void point_gradient(LmWork& w, int nfit, int method, int f, int c, int j, double m0, double weight) {
  const Variables& V = variables;
  w.pointgradient.fill(0.0);
  for (int k = 1; k <= nfit; ++k) {
    const int i = V.converterinfit(k);
    const double mk = V.modelfunction(k + 1, f, c, j);
    const double h = w.steph(i);
    const bool down = w.parametervectorset(k + 1, k) > V.paramset(4, i) || w.changesign_flag(i) != 0;
    double d = 0.0;
    if (method <= 1) {
      d = down ? (m0 - mk) / h : (mk - m0) / h;
    } else if (method == 2) {
      const double y = V.expdatay(f, j, c);
      const double q0 = weight * ((y - m0) * (y - m0));
      const double qk = weight * ((y - mk) * (y - mk));
      d = down ? (q0 - qk) / h : (qk - q0) / h;
      w.gradienthelp(k, f, c, j) = d;
    } else {
      continue;
    }
    w.pointgradient(i) = d;
  }
}

// alpha(p, q) += w g_l g_m over free l >= m, beta2(p) += w g_l r.
void add_point_sums(const LmWork& w, int ma, const Array<int, 1>& ia, double weight, double r,
                    Array<double, 2>& alpha, Array<double, 1>& beta2) {
  int p = 0;
  for (int l = 1; l <= ma; ++l) {
    if (ia(l) == 0) continue;
    ++p;
    const double t = w.pointgradient(l) * weight;
    int q = 0;
    for (int m = 1; m <= l; ++m) {
      if (ia(m) == 0) continue;
      ++q;
      alpha(p, q) += t * w.pointgradient(m);
    }
    beta2(p) += t * r;
  }
}

}  // namespace

void modelcalcchifunctionlm(int ma, Array<double, 1>& a, const Array<int, 1>& ia, int nfit,
                            const Array<double, 1>& fitparam, int colx, int numberexpfiles,
                            int maxexplength, int maxcoly, Array<double, 3>& fitfunctionout,
                            Array<double, 3>& chi2perpoint, Array<double, 2>& alpha,
                            Array<double, 1>& beta2) {
  Variables& V = variables;
  const int nf = numberexpfiles, nl = maxexplength, ny = maxcoly;
  LmWork w;
  allocate_lm_work(w, ma, nfit, nf, nl, ny);
  for (int i = 1; i <= nfit; ++i) {
    for (int j = 1; j <= i; ++j) alpha(i, j) = 0.0;
    beta2(i) = 0.0;
  }
  std::vector<double> trial(std::max(nfit, 0));
  for (int k = 1; k <= nfit; ++k) trial[k - 1] = fitparam(k);
  put_free_values(ma, ia, a, trial);

  for (int k = 1; k <= nfit; ++k) w.parametervectorset(1, k) = fitparam(k);
  int nvec = 1;
  const bool gradient = V.gradientflag != 0 && nfit >= 1;
  if (gradient) {
    nvec = nfit + 1;
    w.modelparamcopy = a;
    build_gradient_vectors(nfit, fitparam, w.modelparamcopy, w.parametervectorset, w.steph,
                           w.changesign_flag);
  }

  modelcalcchifunction(nfit, nvec, w.parametervectorset, true, ma, a, ia, colx, nf, nl, ny,
                       w.chi2values);

  const int method = functioncalling.gradientmethod;
  const int rule = std::abs(functioncalling.detchi2);
  fitfunctionout.fill(0.0);
  chi2perpoint.fill(0.0);
  if (!V.chisqvalues.allocated()) V.chisqvalues.allocate(Dim{0, 0});
  V.chisqvalues.fill(0.0);
  double& total = V.chisqvalues(0);
  for (int f = 1; f <= V.numberexpfiles; ++f) {
    V.currentexpfile = f;
    for (int c = 1; c <= V.numberycolumns(f); ++c) {
      V.currentycolumn = c;
      for (int j = 1; j <= V.lengthexpdata(f); ++j) {
        const double m0 = V.modelfunction(1, f, c, j);
        const double weight = point_weight(V.expdatae(f, j, c));
        if (gradient) point_gradient(w, nfit, method, f, c, j, m0, weight);
        fitfunctionout(f, j, c) = m0;
        const double y = V.expdatay(f, j, c);
        double r = 0.0, value = 0.0;
        if (rule == 1) {
          r = y - m0;
          value = weight * (r * r);
        } else if (rule == 2) {
          r = y * y - m0 * m0;
          value = weight * r;
        } else {
          continue;
        }
        chi2perpoint(f, j, c) = value;
        total += value;
        if (gradient) add_point_sums(w, ma, ia, weight, r, alpha, beta2);
      }
    }
  }

  // The trust-region core reads the derivatives of the per-point chi-square
  // from the varied rows of modelfunction.
  if (method == 2 && nfit >= 1) {
    for (int j = 1; j <= nl; ++j)
      for (int c = 1; c <= ny; ++c)
        for (int f = 1; f <= nf; ++f)
          for (int k = 1; k <= nfit; ++k) V.modelfunction(k + 1, f, c, j) = w.gradienthelp(k, f, c, j);
  }
  for (int p = 2; p <= nfit; ++p)
    for (int q = 1; q < p; ++q) alpha(q, p) = alpha(p, q);

  if (V.writechi2flag) {
    put_free_values(ma, ia, a, trial);
    write_chi2_log_line(total, as_span(ia), trial);
  }
}

}  // namespace velor
