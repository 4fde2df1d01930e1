// The trust-region Levenberg-Marquardt iteration (the MINPACK lmder scheme),
// independent of where its residuals come from.
//
// Differences from the classic routine: trial steps never move a value out of
// its box (a component that would leave it is not moved; a step the box stops
// entirely shrinks the step bound as a failed step of its proposed length);
// the loop has no
// convergence, evaluation-count or machine-precision tests and stops only when
// the problem says so after a trial (iteration count, chi-square limit); the
// iteration counter counts trial steps, successful or not. Sound ends that the
// classic scheme lacks: residuals that vanish (an exact fit), a step bound that
// has shrunk to nothing, and residuals, derivatives or steps that are not
// finite end the loop instead of dividing by zero or iterating on
// not-a-number.
#pragma once

#include "algorithms/lm/minpack_kernels.h"

namespace velor::lm {

class TrustRegionProblem {
 public:
  virtual ~TrustRegionProblem() = default;
  // Residuals at x into fvec (iflag 1), and with iflag 2 also the Jacobian
  // into fjac (m rows, n columns).
  virtual void fcn(const Vector& x, Vector& fvec, Matrix& fjac, int iflag) = 0;
  // The box of free value j (1-based); a trial value exactly on a limit is kept.
  virtual double lower(int j) const = 0;
  virtual double upper(int j) const = 0;
  // Called after every trial step, successful or not, with the iteration
  // counter; reports progress and returns true to end the loop.
  virtual bool after_trial(int iteration) = 0;
};

enum class TrustRegionEnd {
  BadInput,         // sizes or tolerances rejected; nothing or one vector evaluated
  NoFreeParameter,  // n = 0: the start vector was evaluated once
  Stopped,          // the problem ended the loop after a trial
  ExactFit,         // the residuals are all zero
  Collapsed,        // the step bound shrank to zero or the step is not finite
  NotFinite,        // residuals or derivatives are not finite
};

struct TrustRegionResult {
  TrustRegionEnd end = TrustRegionEnd::BadInput;
  int iteration = 0;  // counter when the loop ended (0: at the start vector)
  int info = 0;
  int nfev = 0;
  int njev = 0;
};

// The iteration. x(n) in/out, fvec(m) out, fjac(ldfjac, n) out with
// ldfjac = first extent of fjac, diag(n) in (mode 2) or out (mode 1), ipvt(n)
// and qtf(n) out. nprint is accepted and never read. Input errors are reported
// on standard output.
TrustRegionResult lmder(TrustRegionProblem& problem, int m, int n, Vector& x, Vector& fvec, Matrix& fjac,
                        double ftol, double xtol, double gtol, int maxfev, Vector& diag, int mode,
                        double factor, int nprint, IntVector& ipvt, Vector& qtf);

// Easy call: ftol = xtol = gtol = tol, maxfev = 100 (n + 1), mode 1, factor
// 100. Returns at once (BadInput, nothing evaluated, nothing printed) when
// m > ldfjac, m < n or tol < 0.
TrustRegionResult lmder1(TrustRegionProblem& problem, int m, int n, Vector& x, Vector& fvec, Matrix& fjac,
                         double tol);

}  // namespace velor::lm
