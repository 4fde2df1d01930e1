// The step kernels and the trust-region loop against the published MINPACK
// (Debian's cminpack), used here only as an oracle. The published norm scales
// its sums, so results agree to rounding, not bit for bit.
#include <cminpack.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "algorithms/lm/minpack_kernels.h"
#include "algorithms/lm/trust_region.h"
#include "mgh_problems.h"

namespace velor::lm {
namespace {

using testing::MghProblem;
using testing::mgh_problems;

// A small fixed generator for made-up matrices.
struct Lcg {
  uint64_t s;
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) / 9007199254740992.0 * 2.0 - 1.0;
  }
};

struct Shape {
  const char* what;
  int m, n;
  bool pivot;
  int repeat_column;  // 0: none; k: column n is a copy of column k (rank deficient)
};

const std::vector<Shape> kShapes{
    {"tall pivoted", 7, 4, true, 0},      {"tall plain", 7, 4, false, 0},
    {"square pivoted", 5, 5, true, 0},    {"wide pivoted", 3, 5, true, 0},
    {"rank deficient", 6, 4, true, 2},    {"rank deficient plain", 6, 4, false, 1},
};

std::vector<double> made_up(int m, int n, int lda, int repeat, uint64_t seed) {
  Lcg g{seed};
  std::vector<double> a(static_cast<size_t>(lda) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) a[j * lda + i] = g.next() * (1.0 + j);
  if (repeat > 0)
    for (int i = 0; i < m; ++i) a[(n - 1) * lda + i] = a[(repeat - 1) * lda + i];
  return a;
}

Matrix to_matrix(const std::vector<double>& a, int lda, int n) {
  Matrix r(lda, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= lda; ++i) r(i, j) = a[(j - 1) * lda + (i - 1)];
  return r;
}

void expect_close(double ours, double theirs, double scale, const char* what) {
  EXPECT_NEAR(ours, theirs, 1e-12 * (scale + std::fabs(theirs))) << what;
}

TEST(MinpackOracle, QrfacQrsolvLmparCovar) {
  uint64_t seed = 11;
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.what);
    const int lda = s.m + 2;
    std::vector<double> ref = made_up(s.m, s.n, lda, s.repeat_column, ++seed);
    Matrix a = to_matrix(ref, lda, s.n);
    std::vector<int> ipvt_ref(s.n);
    std::vector<double> rdiag_ref(s.n), acnorm_ref(s.n), wa(s.n);
    ::qrfac(s.m, s.n, ref.data(), lda, s.pivot, ipvt_ref.data(), s.n, rdiag_ref.data(), acnorm_ref.data(),
          wa.data());
    IntVector ipvt(s.n);
    Vector rdiag(s.n), acnorm(s.n);
    lm::qrfac(s.m, s.n, a, s.pivot, ipvt, rdiag, acnorm);
    for (int j = 1; j <= s.n; ++j) {
      if (s.pivot) {
        EXPECT_EQ(ipvt(j), ipvt_ref[j - 1]);
      }
      expect_close(rdiag(j), rdiag_ref[j - 1], 1.0, "rdiag");
      expect_close(acnorm(j), acnorm_ref[j - 1], 1.0, "acnorm");
      for (int i = 1; i <= s.m; ++i) expect_close(a(i, j), ref[(j - 1) * lda + i - 1], 1.0, "a");
    }
    if (s.m < s.n || !s.pivot) continue;

    // The square R with its diagonal, as the loop hands it to the solvers.
    const int n = s.n, ldr = lda;
    for (int j = 1; j <= n; ++j) {
      a(j, j) = rdiag(j);
      ref[(j - 1) * ldr + j - 1] = rdiag_ref[j - 1];
    }
    Lcg g{seed * 7};
    std::vector<double> diag(n), qtb(n);
    Vector d(n), q(n);
    for (int j = 0; j < n; ++j) {
      diag[j] = 0.5 + std::fabs(g.next());
      qtb[j] = 3.0 * g.next();
      d(j + 1) = diag[j];
      q(j + 1) = qtb[j];
    }

    {  // qrsolv
      std::vector<double> r_ref = ref, x_ref(n), sdiag_ref(n), w(n);
      Matrix r = a;
      ::qrsolv(n, r_ref.data(), ldr, ipvt_ref.data(), diag.data(), qtb.data(), x_ref.data(), sdiag_ref.data(),
             w.data());
      Vector x(n), sdiag(n);
      lm::qrsolv(n, r, ipvt, d, q, x, sdiag);
      for (int j = 1; j <= n; ++j) {
        expect_close(x(j), x_ref[j - 1], 1.0, "qrsolv x");
        expect_close(sdiag(j), sdiag_ref[j - 1], 1.0, "qrsolv sdiag");
      }
    }
    for (double delta : {1e-3, 0.1, 1.0, 1e3}) {  // lmpar
      SCOPED_TRACE(delta);
      std::vector<double> r_ref = ref, x_ref(n), sdiag_ref(n), w1(n), w2(n);
      Matrix r = a;
      double par_ref = 0.0, par = 0.0;
      ::lmpar(n, r_ref.data(), ldr, ipvt_ref.data(), diag.data(), qtb.data(), delta, &par_ref, x_ref.data(),
            sdiag_ref.data(), w1.data(), w2.data());
      Vector x(n), sdiag(n);
      lm::lmpar(n, r, ipvt, d, q, delta, par, x, sdiag);
      expect_close(par, par_ref, 1e-300, "par");
      for (int j = 1; j <= n; ++j) expect_close(x(j), x_ref[j - 1], 1.0, "lmpar x");
    }
    {  // covariance
      std::vector<double> r_ref = ref, w(n);
      Matrix r = a;
      ::covar(n, r_ref.data(), ldr, ipvt_ref.data(), 1e-10, w.data());
      lm::covar_minpack(n, r, ipvt, 1e-10);
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) expect_close(r(i, j), r_ref[(j - 1) * ldr + i - 1], 1.0, "covar");
    }
  }
}

// Records every evaluation (flag and point) of either implementation.
struct Recorder {
  const MghProblem* p;
  std::vector<int> flags;
  std::vector<std::vector<double>> points;
  void eval(const double* x, double* fvec, double* fjac, int ldfjac, int iflag) {
    std::vector<double> xv(x, x + p->n), f(p->m);
    flags.push_back(iflag);
    points.push_back(xv);
    p->residuals(xv, f);
    if (iflag == 1)
      for (int i = 0; i < p->m; ++i) fvec[i] = f[i];
    if (iflag == 2) {
      std::vector<std::vector<double>> jac;
      p->jacobian(xv, jac);
      for (int i = 0; i < p->m; ++i)
        for (int j = 0; j < p->n; ++j) fjac[j * ldfjac + i] = jac[i][j];
    }
  }
};

int reference_fcn(void* p, int, int, const double* x, double* fvec, double* fjac, int ldfjac, int iflag) {
  if (iflag != 0) static_cast<Recorder*>(p)->eval(x, fvec, fjac, ldfjac, iflag);
  return 0;
}

class RecordingProblem : public TrustRegionProblem {
 public:
  RecordingProblem(Recorder& r, int max_trials) : r_(r), max_(max_trials) {}
  void fcn(const Vector& x, Vector& fvec, Matrix& fjac, int iflag) override {
    r_.eval(x.data(), fvec.data(), fjac.data(), static_cast<int>(fjac.extent(1)), iflag);
    if (iflag == 2) {  // the loop also reads the residuals that come with a Jacobian
      std::vector<double> xv(x.data(), x.data() + r_.p->n), f(r_.p->m);
      r_.p->residuals(xv, f);
      for (int i = 0; i < r_.p->m; ++i) fvec(i + 1) = f[i];
    }
  }
  double lower(int) const override { return -1e300; }
  double upper(int) const override { return 1e300; }
  bool after_trial(int iteration) override { return iteration + 1 > max_; }

 private:
  Recorder& r_;
  int max_;
};

// Up to the end of the published run the trust-region loop evaluates the same
// points in the same order. The two differ in one rule only: the published
// scheme keeps shrinking the first step bound to the step length while its
// first iteration has not succeeded, this loop only on its first trial; so
// the comparison stops at a rejected trial of the first iteration.
TEST(MinpackOracle, TrustRegionLoopEvaluatesThePublishedPoints) {
  for (const MghProblem& p : mgh_problems()) {
    SCOPED_TRACE(p.name);
    Recorder ref{&p, {}, {}};
    std::vector<double> x(p.x0), fvec(p.m), fjac(static_cast<size_t>(p.m) * p.n), diag(p.n), qtf(p.n),
        wa1(p.n), wa2(p.n), wa3(p.n), wa4(p.m);
    std::vector<int> ipvt(p.n);
    int nfev = 0, njev = 0;
    ::lmder(reference_fcn, &ref, p.m, p.n, x.data(), fvec.data(), fjac.data(), p.m, 0.0, 0.0, 0.0, 400, diag.data(),
          1, 100.0, 0, &nfev, &njev, ipvt.data(), qtf.data(), wa1.data(), wa2.data(), wa3.data(), wa4.data());

    Recorder ours{&p, {}, {}};
    RecordingProblem rp(ours, 1000);
    Vector xv(p.n), fv(p.m);
    Matrix fj(p.m, p.n);
    for (int j = 0; j < p.n; ++j) xv(j + 1) = p.x0[j];
    lm::lmder1(rp, p.m, p.n, xv, fv, fj, 0.0);

    const size_t common = std::min(ref.points.size(), ours.points.size());
    size_t compared = 0;
    bool first_iteration = true;
    for (size_t k = 0; k < common; ++k) {
      ASSERT_EQ(ours.flags[k], ref.flags[k]) << "evaluation " << k;
      for (int j = 0; j < p.n; ++j)
        ASSERT_NEAR(ours.points[k][j], ref.points[k][j], 1e-9 * (1.0 + std::fabs(ref.points[k][j])))
            << "evaluation " << k << " component " << j;
      ++compared;
      if (k >= 2 && ref.flags[k] == 2) first_iteration = false;
      // a second trial within the first iteration: the rules part here
      if (first_iteration && k >= 3 && ref.flags[k] == 1) break;
    }
    EXPECT_GE(compared, 3u);
  }
}

}  // namespace
}  // namespace velor::lm
