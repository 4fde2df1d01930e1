/*
 * Runs the damping-factor Levenberg-Marquardt fit over the free parameters and derives error
 * estimates from the final curvature matrix. call_levenbergmarquardt_nr allocates the work arrays
 * and calls mrqminmod once per iteration. mrqminmod damps the diagonal of the curvature matrix
 * alpha, solves for the step da and hands it to try_step, which evaluates the trial point through
 * mrqcofmod and either accepts it or raises the damping. The accepted point's alpha and beta
 * persist between calls, and variables.ochisq holds the chi-square to beat. A first call with
 * negative alamda must come first so that initialise counts nfit and fills alpha and beta; a last
 * call with alamda 0 turns alpha into the covariance.
 */
#include "algorithms/lm/levenbergmarquardt_nr.h"

#include <cmath>
#include <new>
#include <span>
#include <string>

#include "algorithms/driver_frame.h"
#include "algorithms/lm/levenbergmarquardt_variables.h"
#include "algorithms/lm/lm_report.h"
#include "algorithms/lm/nr_solvers.h"
#include "framework/functioncalling.h"
#include "framework/parameter_display.h"
#include "framework/variables.h"
#include "model/model.h"
#include "support/format.h"
#include "support/memory_limit.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor::lm {

namespace {

// `why`: the size check's sentence naming the input, when it refused.
[[noreturn]] void allocation_failure(const std::string& why) {
  // The log copy, with its extra closing line, is written before fatal because this function never
  // returns and nothing after fatal runs.
  Block body{" ", "Error in subroutine call_LevenbergMarquardt_NR:"};
  add_allocation_lines(body, 2, "Can not allocate variables atry etc.", why);
  body.insert(body.end(), {" ", "allocstatus = " + fmt_i(1, 4), " "});
  Block log = body;
  log.push_back("Program aborted!");
  write_block(log, {Channel::Log});
  fatal(body, kOut, " Program aborted!");
}

// Any non-zero flag counts as free, so ia = (1,0,1) gives 2.
int count_free(const Array<int, 1>& ia, int ma) {
  int n = 0;
  for (int i = 1; i <= ma; ++i)
    if (ia(i)) ++n;
  return n;
}

// Solves the damped system held in covar with right-hand side da; b is the
// solver's column form of da.
void solve_damped(Array<double, 2>& covar, int nfit, int& flag, std::vector<int>* undetermined) {
  LevenbergMarquardtNr& N = levenbergmarquardt_nr;
  // b has one column and at least one row, so nfit = 0 still gives a valid array; only rows
  // 1..nfit are copied in and out.
  Array<double, 2> b(std::max<long>(static_cast<long>(covar.extent(1)), 1), 1);
  for (int j = 1; j <= nfit; ++j) b(j, 1) = N.da(j);
  // The solution comes back in b and is copied into da, so da holds the step; covar is changed by
  // the solve, and for alamda 0 it holds the inverse used as covariance.
  gaussjmod(covar, nfit, b, 1, flag, variables.printflag != 0, undetermined);
  for (int j = 1; j <= nfit; ++j) N.da(j) = b(j, 1);
}

// The trial step of mrqmin: values that would leave their limits stay.
void form_trial(const Array<double, 1>& a, int ma) {
  const Variables& V = variables;
  LevenbergMarquardtNr& N = levenbergmarquardt_nr;
  const Array<int, 1>& ia = levenbergmarquardt_variables.ia;
  // j counts free parameters, so da(j) is the step of the j-th free one, and fixed ones keep a(l).
  // Example: a(l) = 1, da(j) = 0.5 and paramset(4,l) = 1.2 give 1.5, which is outside the limits,
  // so da(j) becomes 0 and atry(l) stays 1.
  for (int l = 1, j = 0; l <= ma; ++l) {
    N.atry(l) = a(l);
    if (!ia(l)) continue;
    ++j;
    N.atry(l) = a(l) + N.da(j);
    if (N.atry(l) < V.paramset(3, l) || N.atry(l) > V.paramset(4, l)) {
      N.da(j) = 0.0;
      N.atry(l) = a(l);
    }
  }
}

// Counts nfit and starts the damping at 0.001. It then evaluates alpha, beta and chisq at a and
// stores chisq in ochisq as the value to beat. leading_return only prefixes a carriage return to
// the progress text.
void initialise(int ma, Array<double, 2>& alpha, double& chisq, double& alamda, Array<double, 1>& a, int nf, int nl,
                int ny, Array<double, 3>& ymod, Array<double, 3>& chi2tab, bool leading_return) {
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  LevenbergMarquardtNr& N = levenbergmarquardt_nr;
  if (variables.printflag)
    out_stream() << (leading_return ? "\r" : "") << std::string(11, ' ') << "Initialization:" << std::flush;
  L.nfit = count_free(L.ia, ma);
  alamda = 0.001;
  // nfit must be counted before this call, since mrqcofmod gathers fitparam and zeroes beta by it.
  mrqcofmod(variables.maxcolx, a, ma, alpha, N.beta, chisq, L.nfit, nf, nl, ny, ymod, chi2tab);
  variables.ochisq = chisq;
  for (int l = 1; l <= ma; ++l) N.atry(l) = a(l);
}

// Trial evaluation and the accept/reject rule of mrqmin.
void try_step(Array<double, 2>& covar, Array<double, 2>& alpha, double& chisq, double& alamda, Array<double, 1>& a,
              int ma, int nf, int nl, int ny, Array<double, 3>& ymod, Array<double, 3>& chi2tab) {
  LevenbergMarquardtNr& N = levenbergmarquardt_nr;
  const int nfit = levenbergmarquardt_variables.nfit;
  form_trial(a, ma);
  // The trial is evaluated into covar and da, so they hold the trial's curvature and gradient;
  // alpha and beta receive them only on acceptance.
  mrqcofmod(variables.maxcolx, N.atry, ma, covar, N.da, chisq, nfit, nf, nl, ny, ymod, chi2tab);
  // Only a strictly smaller chi-square is accepted, and accepting divides alamda by 10 (0.001
  // becomes 0.0001). Rejecting multiplies it by 10 and resets chisq to the accepted value, so the
  // caller reports the point the parameters are at.
  if (chisq < variables.ochisq) {
    variables.ochisq = chisq;
    alamda *= 0.1;
    for (int j = 1; j <= nfit; ++j) {
      for (int k = 1; k <= nfit; ++k) alpha(j, k) = covar(j, k);
      N.beta(j) = N.da(j);
    }
    for (int l = 1; l <= ma; ++l) a(l) = N.atry(l);
  } else {
    alamda *= 10.0;
    chisq = variables.ochisq;
  }
}

// covar_copy and parm_copy hold the state from before each step so that a non-finite step can be
// undone.
struct Work {
  Array<double, 2> covar, alpha, covar_copy;
  Array<double, 1> parm_copy;
  Array<double, 3> ymod, chi2tab;
};

void write_record(int iteration, double chisq, double alamda) {
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  // The text lists only the free parameters, taken from currentparmval after the step.
  const std::string text = parameter_text(free_entries(L.currentparmval, L.ia), L.ia);
  const long long it = iteration;
  write_iteration_record(iteration, fmt("(11x,I10,ES26.15,ES12.0,5x,A)", {it, chisq, alamda, trim(text)}),
                         fmt("('Iteration: ',I5,',  chi^2 = ',ES25.15,',   alamda=',ES12.0)", {it, chisq, alamda}),
                         text);
}

void warn_undetermined(const std::vector<int>& undetermined) {
  if (undetermined.empty()) return;
  const Variables& V = variables;
  const Array<int, 1>& ia = levenbergmarquardt_variables.ia;
  Block b{" ", indent(11, "WARNING:  the curvature matrix is singular; the data do not determine the parameters"),
          indent(11, "          below, and their error estimates are not meaningful:")};
  for (int k : undetermined) {
    // k is a free-parameter number, so the loop counts free flags up to the k-th; with ia =
    // (1,0,1), k = 2 names parameter 3.
    for (int i = 1, j = 0; i <= V.parameternumber; ++i) {
      if (ia(i) && ++j == k) {
        b.push_back(indent(13, trim(V.fitparametername(i))));
        break;
      }
    }
  }
  b.push_back(" ");
  // The warning always goes to the log, and to the screen only with printflag set.
  write_block(b, {Channel::Log});
  if (V.printflag) write_block(b, kOut);
}

}  // namespace

void mrqcofmod(int colx, Array<double, 1>& a, int ma, Array<double, 2>& alpha, Array<double, 1>& beta,
               double& chisq, int nfit, int nf, int nl, int ny, Array<double, 3>& ymod, Array<double, 3>& chi2tab) {
  Variables& V = variables;
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  if (V.printflag) out_stream() << '\r' << std::string(11, ' ') << "Calculate model function ..   " << '\r' << std::flush;
  Array<double, 1> acopy = a;
  Array<double, 1> fitparam(nfit);
  // Gathers the free values in parameter order; the k < nfit guard stops surplus flags from
  // writing past fitparam.
  for (int i = 1, k = 0; i <= ma; ++i)
    if (L.ia(i) && k < nfit) fitparam(++k) = a(i);
  // The whole square extent of alpha is cleared, not just the leading nfit block, so nothing
  // written in parameter order by earlier use of the array survives.
  const int ld = static_cast<int>(alpha.extent(1));
  for (int j = 1; j <= ld; ++j)
    for (int i = 1; i <= ld; ++i) alpha(i, j) = 0.0;
  for (int j = 1; j <= nfit; ++j) beta(j) = 0.0;
  ymod.fill(0.0);
  chi2tab.fill(0.0);

  modelcalcchifunctionlm(ma, acopy, L.ia, nfit, fitparam, colx, nf, nl, ny, ymod, chi2tab, alpha, beta);

  // The chi-square is read from chisqvalues(0) after the model layer has filled ymod, chi2tab,
  // alpha and beta.
  chisq = V.chisqvalues(0);
  // Row 1 keeps the best set. Column 1 holds the chi-square and columns 2..nfit+1 the free values
  // in order, together with the model and chi-square tables of that evaluation.
  if (beats_site(chisq, V.bestsitesparamset(1, 1))) {
    V.bestsitesparamset(1, 1) = chisq;
    for (int k = 1; k <= nfit; ++k) V.bestsitesparamset(1, k + 1) = fitparam(k);
    for (int c = 1; c <= ny; ++c)
      for (int p = 1; p <= nl; ++p)
        for (int f = 1; f <= nf; ++f) {
          V.bestsitesmodelvalues(1, f, p, c) = ymod(f, p, c);
          V.bestsiteschi2values(1, f, p, c) = chi2tab(f, p, c);
        }
  }
}

void mrqminmod(int& ma, Array<double, 2>& covar, Array<double, 2>& alpha, double& chisq, double& alamda,
               Array<double, 1>& a, int nf, int nl, int ny, Array<double, 3>& ymod, Array<double, 3>& chi2tab,
               int& flag, std::vector<int>* undetermined) {
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  LevenbergMarquardtNr& N = levenbergmarquardt_nr;
  ma = variables.parameternumber;
  flag = 0;
  if (alamda < 0.0) initialise(ma, alpha, chisq, alamda, a, nf, nl, ny, ymod, chi2tab, false);
  const int nfit = L.nfit;
  for (int j = 1; j <= nfit; ++j) {
    for (int k = 1; k <= nfit; ++k) covar(j, k) = alpha(j, k);
    // Only the diagonal is damped: alpha(j,j) = 4 with alamda = 0.001 gives 4.004. A large alamda
    // gives a short step close to the gradient direction.
    covar(j, j) = alpha(j, j) * (1.0 + alamda);
    N.da(j) = N.beta(j);
  }
  solve_damped(covar, nfit, flag, undetermined);
  if (alamda == 0.0) {
    // A singular matrix has left its pseudo-inverse: the covariance is
    // formed from it, never from a partly eliminated matrix.
    covsrtmod(covar, ma, nfit, L.ia);
    // alpha is re-sorted too, so after the final call both arrays are in parameter order and no
    // longer in the leading-block form used by mrqcofmod and try_step.
    covsrtmod(alpha, ma, nfit, L.ia);
    return;
  }
  // A singular damped system still gives the least-squares step (the
  // parameters it does not determine stay where they are), so the fit goes
  // on; only a step that is not finite ends it.
  flag = 0;
  // The solver's flag has been discarded; any NaN or infinite component of da sets flag, and the
  // caller then restores its saved state.
  for (int j = 1; j <= nfit; ++j)
    if (!std::isfinite(N.da(j))) flag = 1;
  if (flag != 0) return;
  try_step(covar, alpha, chisq, alamda, a, ma, nf, nl, ny, ymod, chi2tab);
}

void mrqminmod2(int& ma, Array<double, 2>& covar, Array<double, 2>& alpha, double& chisq, double& alamda,
                Array<double, 1>& a, int nf, int nl, int ny, Array<double, 3>& ymod, Array<double, 3>& chi2tab,
                int& flag) {
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  LevenbergMarquardtNr& N = levenbergmarquardt_nr;
  ma = variables.parameternumber;
  flag = 0;
  if (alamda < 0.0) initialise(ma, alpha, chisq, alamda, a, nf, nl, ny, ymod, chi2tab, true);
  const int nfit = L.nfit;
  // covar_red is at least 1 x 1 so that nfit = 0 still allocates; alpha itself stays undamped.
  Array<double, 2> covar_red(std::max(nfit, 1), std::max(nfit, 1));
  for (int j = 1; j <= nfit; ++j) {
    for (int k = 1; k <= nfit; ++k) covar_red(j, k) = alpha(j, k);
    covar_red(j, j) = alpha(j, j) * (1.0 + alamda);
    N.da(j) = N.beta(j);
  }
  solve_damped(covar_red, nfit, flag, nullptr);
  // For alamda 0 the solver's flag stands; otherwise only a non-finite step sets it.
  if (alamda != 0.0) {
    flag = 0;
    for (int j = 1; j <= nfit; ++j)
      if (!std::isfinite(N.da(j))) flag = 1;
  }
  covar.fill(0.0);
  // Spreads the result to the free rows and columns of covar: with ia = (1,0,1), covar_red(1,2)
  // goes to covar(1,3) and covar_red(2,2) to covar(3,3), and fixed rows and columns stay 0.
  for (int i = 1, j = 0; i <= ma; ++i) {
    if (!L.ia(i)) continue;
    ++j;
    for (int l = 1, k = 0; l <= ma; ++l)
      if (L.ia(l)) covar(i, l) = covar_red(j, ++k);
  }
  if (alamda == 0.0 || flag != 0) return;
  // try_step overwrites covar with the trial's curvature, so the spread form matters only after
  // the alamda 0 call.
  try_step(covar, alpha, chisq, alamda, a, ma, nf, nl, ny, ymod, chi2tab);
}

int call_levenbergmarquardt_nr(Array<double, 1>& errors, double chi2limit, int ma, int nf, int nl, int ny,
                               bool /*renormalizedchi2*/) {
  Variables& V = variables;
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  LevenbergMarquardtNr& N = levenbergmarquardt_nr;
  // Frees any arrays left allocated so that the allocations below start from none.
  N.free_arrays();
  const int nfit = L.nfit;
  Work w;
  try {
    // The three square tables grow with the square of the parameter count.
    MemoryRequest r;
    r.add({ma}, 2 * sizeof(double));
    r.add({nfit}, 2 * sizeof(double));
    r.add({ma, ma}, 3 * sizeof(double));
    r.add({nf, nl, ny}, 2 * sizeof(double));
    // The request mirrors the allocations below: atry and parm_copy (ma), beta and da (nfit),
    // covar, alpha and covar_copy (ma x ma), and ymod and chi2tab (nf x nl x ny). A bad_alloc ends
    // the program through allocation_failure.
    require_memory(r, "Command-line value 6 (parameternumber = " + std::to_string(ma) + ")",
                   "the work arrays of the damping-factor variant");
    N.atry.allocate(ma);
    N.beta.allocate(nfit);
    N.da.allocate(nfit);
    w.covar.allocate(ma, ma);
    w.alpha.allocate(ma, ma);
    w.covar_copy.allocate(ma, ma);
    w.parm_copy.allocate(ma);
    w.ymod.allocate(nf, nl, ny);
    w.chi2tab.allocate(nf, nl, ny);
  } catch (const std::bad_alloc& e) {
    allocation_failure(refusal_line(e));
  }
  // The fit starts from row 1 of paramset; currentparmval is the array that mrqminmod steps.
  for (int i = 1; i <= ma; ++i) L.currentparmval(i) = V.paramset(1, i);
  V.usecalculationreduction = 0;
  V.currentnumberlinescalcreduction = 0;
  functioncalling.gradientmethod = 1;

  // A negative alamda makes the first mrqminmod call initialise. previous = -1 lies below any
  // damping the first step leaves, so the first iteration always counts as a rise.
  double alamda = -1.0, previous = -1.0, chisq = 0.0;
  int increases = 0, completed = 0, flag = 0;
  bool failed = false;
  // i advances only at the bottom, after the stop tests, so completed counts the iterations that
  // passed both tests.
  for (int i = 1; i <= L.numiterglobal;) {
    // Saving covar and the parameters before each step lets a non-finite step be undone, after
    // which the damping is set to 0 and the loop ends.
    w.covar_copy = w.covar;
    w.parm_copy = L.currentparmval;
    mrqminmod(ma, w.covar, w.alpha, chisq, alamda, L.currentparmval, nf, nl, ny, w.ymod, w.chi2tab, flag);
    if (flag != 0) {
      L.currentparmval = w.parm_copy;
      w.covar = w.covar_copy;
      alamda = 0.0;
      failed = true;
      break;
    }
    int outflag = 0;
    parameterlimitcheck(outflag, ma, std::span<double>(L.currentparmval.data(), L.currentparmval.size()));
    write_record(i, chisq, alamda);
    // Any acceptance lowers alamda below previous and resets the count, so increases counts
    // consecutive rejections (plus the first iteration).
    increases = alamda > previous ? increases + 1 : 0;
    if (chi2limit >= chisq) {
      write_stop_line(indent(11, "Iteration stopped. chi^2 (=" + trim(fmt_es(chisq, 25, 15)) +
                                     ") dropped below limit = " + trim(fmt_es(chi2limit, 25, 15))));
      break;
    }
    // With nfit = 3 the fit stops at the tenth consecutive rise.
    if (increases > L.nfit + 6) {
      write_stop_line(indent(11, "Iteration stopped. Variation variable (alamda=" + trim(fmt_es(alamda, 7, 0)) +
                                     ") has increased more then the number of fit parameters + 6 times."));
      break;
    }
    ++i;
    ++completed;
    // Breaking here skips updating previous after the last allowed iteration; completed then
    // equals numiterglobal.
    if (i > L.numiterglobal) break;
    previous = alamda;
  }

  // Error estimates from the covariance of the curvature matrix at the last
  // accepted point; after a failed step that matrix is formed anew there.
  std::vector<int> undetermined;
  if (failed) {
    if (V.printflag) out_stream() << std::string(5, ' ') << ' ' << std::flush;
    mrqcofmod(V.maxcolx, L.currentparmval, ma, w.alpha, N.beta, chisq, L.nfit, nf, nl, ny, w.ymod, w.chi2tab);
  }
  alamda = 0.0;
  // The alamda 0 call turns alpha into the covariance in parameter order and lists any parameters
  // the data leave undetermined.
  mrqminmod(ma, w.covar, w.alpha, chisq, alamda, L.currentparmval, nf, nl, ny, w.ymod, w.chi2tab, flag,
            &undetermined);
  warn_undetermined(undetermined);

  for (int i = 1; i <= ma; ++i) {
    errors(i) = 0.0;
    // Each error is the square root of the diagonal's magnitude, so covar(i,i) = 0.04 gives 0.2; a
    // zero diagonal leaves 0.
    if (std::fabs(w.covar(i, i)) > 0.0) errors(i) = std::sqrt(std::fabs(w.covar(i, i)));
    V.paramset(2, i) = errors(i);
  }
  // completed reaches numiterglobal only when the loop ran out without a stop test or a failed
  // step.
  if (completed == L.numiterglobal)
    write_stop_line(fmt("(11x,'Iteration stopped. Number of iterations is equal to max. number of iterations = ',I6)",
                        {static_cast<long long>(L.numiterglobal)}));
  // Only these arrays are freed; levenbergmarquardt_variables keeps the final values for the
  // driver's write-back.
  N.free_arrays();
  return 0;
}

}  // namespace velor::lm
