/*
 * One step of a modified downhill simplex on the N + 1 best particles. SimplexStep holds
 * references to the vertex rows and their chi-squares and rewrites them in place. run reflects the
 * worst vertex through the centroid of rows 1..N, then expands, accepts, contracts or shrinks
 * according to the reflection's chi-square. The vertices must arrive sorted best first, because
 * the centroid takes the first N rows.
 */
#include "algorithms/swarm/simplex_phase.h"

#include <string>

#include "algorithms/iteration_report.h"
#include "algorithms/swarm/pso_variables.h"

namespace velor {

namespace {

constexpr double kReflection = 1.5;
constexpr double kExpansion = 2.75;
constexpr double kContraction = 0.25;

class SimplexStep {
 public:
  SimplexStep(Array<double, 2>& s, Array<double, 1>& f, int nf, int nl, int ny, int nfit, int ma)
      : s_(s), f_(f), nf_(nf), nl_(nl), ny_(ny), n_(nfit), ma_(ma) {}

  void run() {
    Array<double, 1> w = row(n_ + 1);
    const double f1 = f_(1), fn = f_(n_);
    double fw = f_(n_ + 1);
    const Array<double, 1> c = centroid();
    // r = 2.5c - 1.5w: in one dimension with c = 0 and w = 1 it lies at -1.5 before clamping.
    const Array<double, 1> r = combined(1.0 + kReflection, c, -kReflection, w);
    announce("Calculate Reflection (1/2) ..");
    evaluate(c);
    announce("Calculate Reflection (2/2) ..");
    const double fr = evaluate(r);
    if (fr < f1) {
      expand(c, r, fr, f1);
      return;
    }
    // A reflection between the best and second-worst chi-squares simply takes the worst vertex's
    // place.
    if (f1 <= fr && fr <= fn) {
      replace_worst(r, fr);
      return;
    }
    // A reflection whose chi-square is not a number meets no test and
    // leaves the simplex as it is.
    if (!(fr > fn)) return;
    // A reflection that beats the worst replaces it and becomes the point contracted from;
    // otherwise the contraction starts from the old worst vertex.
    if (fr <= fw) {
      replace_worst(r, fr);
      w = r;
      fw = fr;
    }
    contract(w, fw, c);
  }

 private:
  Array<double, 1> row(int i) const {
    Array<double, 1> x(n_);
    for (int k = 1; k <= n_; ++k) x(k) = s_(i, k);
    return x;
  }

  // The N best vertices' mean, clamped.
  Array<double, 1> centroid() const {
    Array<double, 1> c(n_);
    for (int k = 1; k <= n_; ++k) {
      double sum = 0.0;
      for (int i = 1; i <= n_; ++i) sum += s_(i, k);
      c(k) = sum / n_;
    }
    clamp_vector(c);
    return c;
  }

  // u·x + v·y, clamped.
  Array<double, 1> combined(double u, const Array<double, 1>& x, double v, const Array<double, 1>& y) const {
    Array<double, 1> z(n_);
    for (int k = 1; k <= n_; ++k) z(k) = u * x(k) + v * y(k);
    clamp_vector(z);
    return z;
  }

  static void announce(const std::string& text) {
    clear_progress_line();
    progress_between_returns(text);
  }

  double evaluate(const Array<double, 1>& x) const {
    double chi2 = 0.0;
    check_position(chi2, n_, ma_, x, nf_, nl_, ny_);
    return chi2;
  }

  void replace_worst(const Array<double, 1>& x, double fx) {
    for (int k = 1; k <= n_; ++k) s_(n_ + 1, k) = x(k);
    f_(n_ + 1) = fx;
  }

  // Both expansions are measured against the best vertex.
  void expand(const Array<double, 1>& c, const Array<double, 1>& r, double fr, double f1) {
    announce("Calculate Expansion ..");
    // e = 2.75r - 1.75c, so with c = 0 and r = -1.5 the expansion lies at -4.125, and the second
    // one, 2e - c, at -8.25.
    const Array<double, 1> e = combined(kExpansion, r, 1.0 - kExpansion, c);
    const double fe = evaluate(e);
    if (!(fe < f1)) {
      // An expansion whose chi-square is not a number keeps the worst vertex.
      if (fe >= f1) replace_worst(r, fr);
      return;
    }
    announce("Calculate Second Expansion ..");
    const Array<double, 1> e2 = combined(2.0, e, -1.0, c);
    const double fe2 = evaluate(e2);
    // The second expansion is kept only if it also beats the best vertex.
    if (fe2 < f1)
      replace_worst(e2, fe2);
    else
      replace_worst(e, fe);
  }

  void contract(const Array<double, 1>& w, double fw, const Array<double, 1>& c) {
    announce("Calculate Contraction ..");
    // k = 0.75w + 0.25c: with w = 1 and c = 0 it lies at 0.75, a quarter of the way from the worst
    // vertex toward the centroid.
    const Array<double, 1> k = combined(1.0 - kContraction, w, kContraction, c);
    const double fk = evaluate(k);
    if (fk < fw) {
      replace_worst(k, fk);
      return;
    }
    // Shrunk vertices keep their chi-squares; the caller evaluates anew.
    for (int i = 2; i <= n_ + 1; ++i)
      for (int j = 1; j <= n_; ++j) s_(i, j) = 0.5 * s_(i, j) + 0.5 * s_(1, j);
  }

  Array<double, 2>& s_;
  Array<double, 1>& f_;
  int nf_, nl_, ny_, n_, ma_;
};

}  // namespace

// Each call builds a fresh step object, so nothing carries over between calls; after a replacement
// the rows stay unsorted until the caller sorts them.
void hyb_sim_mod(Array<double, 2>& in_simplex, Array<double, 1>& chi2, int nf, int nl, int ny, int nfit, int ma) {
  SimplexStep(in_simplex, chi2, nf, nl, ny, nfit, ma).run();
}

}  // namespace velor
