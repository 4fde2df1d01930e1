/*
 * Runs a bounded Levenberg-Marquardt fit of the free parameters through the trust-region routine
 * lmder1, with ModelResiduals connecting the model layer to it. fcn copies the trial values into
 * currentparmval, evaluates the model, keeps the best chi-square seen in row 1 of
 * bestsitesparamset and returns the chi-square table entries as residuals, with the Jacobian when
 * iflag is 2. after_trial reports each iteration and decides whether to stop, and
 * call_levenbergmarquardt_minpack reports how the loop ended.
 */
#include "algorithms/lm/levenbergmarquardt_minpack.h"

#include <span>
#include <string>

#include "algorithms/lm/levenbergmarquardt_variables.h"
#include "algorithms/lm/lm_report.h"
#include "algorithms/lm/trust_region.h"
#include "framework/functioncalling.h"
#include "framework/variables.h"
#include "model/model.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor::lm {

namespace {

// The model layer as the trust-region loop sees it.
class ModelResiduals : public TrustRegionProblem {
 public:
  explicit ModelResiduals(double tol) : tol_(tol) {
    Variables& V = variables;
    LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
    for (int i = 1; i <= V.parameternumber; ++i)
      if (L.ia(i)) free_index_.push_back(i);
  }

  void fcn(const Vector& x, Vector& fvec, Matrix& fjac, int iflag) override;
  // The bounds come from rows 3 and 4 of the parameter set, in that parameter's column.
  double lower(int j) const override { return variables.paramset(3, free_index_[j - 1]); }
  double upper(int j) const override { return variables.paramset(4, free_index_[j - 1]); }
  bool after_trial(int iteration) override;

 private:
  double tol_;
  std::vector<int> free_index_;
};

void ModelResiduals::fcn(const Vector& x, Vector& fvec, Matrix& fjac, int iflag) {
  Variables& V = variables;
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  const int ma = V.parameternumber, nfit = L.nfit;
  const int nf = V.numberexpfiles, nl = L.maxexplines, ny = V.maxcoly;
  if (V.printflag) out_stream() << '\r' << std::string(11, ' ') << "Calculate model function .. " << '\r' << std::flush;

  fvec.fill(0.0);
  // iflag 2 asks for derivatives; the model layer learns of it through gradientflag, and only in
  // that case is fjac cleared and filled.
  V.gradientflag = iflag == 2 ? 1 : 0;
  if (iflag == 2) fjac.fill(0.0);
  for (int j = 1; j <= nfit; ++j) L.currentparmval(free_index_[j - 1]) = x(j);

  Array<double, 2> alpha(ma, ma);
  Array<double, 1> beta(nfit);
  Array<double, 3> values(nf, nl, ny), chi2table(nf, nl, ny);
  modelcalcchifunctionlm(ma, L.currentparmval, L.ia, nfit, x, V.maxcolx, nf, nl, ny, values, chi2table, alpha,
                         beta);

  const double chi2 = V.chisqvalues(0);
  // Only an improvement by beats_site replaces the stored best chi-square, its free values in
  // columns 2..nfit + 1, and its model and chi-square tables.
  if (beats_site(chi2, V.bestsitesparamset(1, 1))) {
    V.bestsitesparamset(1, 1) = chi2;
    for (int j = 1; j <= nfit; ++j) V.bestsitesparamset(1, j + 1) = x(j);
    for (int c = 1; c <= ny; ++c)
      for (int p = 1; p <= nl; ++p)
        for (int f = 1; f <= nf; ++f) {
          V.bestsitesmodelvalues(1, f, p, c) = values(f, p, c);
          V.bestsiteschi2values(1, f, p, c) = chi2table(f, p, c);
        }
  }

  // Residuals are numbered file by file, point by point and column by column, using each file's
  // own length and column count, so padded table entries beyond them are skipped. Jacobian column
  // k reads modelfunction index k + 1.
  int l = 0;
  for (int f = 1; f <= nf; ++f)
    for (int p = 1; p <= V.lengthexpdata(f); ++p)
      for (int c = 1; c <= V.numberycolumns(f); ++c) {
        ++l;
        fvec(l) = chi2table(f, p, c);
        if (iflag == 2)
          for (int k = 1; k <= nfit; ++k) fjac(l, k) = V.modelfunction(k + 1, f, c, p);
      }
}

bool ModelResiduals::after_trial(int iteration) {
  Variables& V = variables;
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  const int nfit = L.nfit;
  const double best = V.bestsitesparamset(1, 1);
  std::vector<double> bestvalues(nfit);
  for (int k = 1; k <= nfit; ++k) bestvalues[k - 1] = V.bestsitesparamset(1, k + 1);
  const std::string text = parameter_text(bestvalues, L.ia);

  // The parameter log shows the model input files of the best set; the
  // values stay in currentparmval, so the driver finds the best set there.
  for (int k = 1; k <= nfit; ++k) L.currentparmval(free_index_[k - 1]) = bestvalues[k - 1];
  write_iteration_record(iteration, fmt("(11x,I10,ES26.15,5x,A)", {static_cast<long long>(iteration), best, trim(text)}),
                         fmt("('Iteration: ',I5,',  chi^2 = ',ES25.15)", {static_cast<long long>(iteration), best}),
                         text);

  // The fit stops once the next iteration would exceed numiterglobal; with 10 allowed, iteration
  // 10 ends it.
  if (iteration + 1 > L.numiterglobal) {
    write_stop_line(
        fmt("(11x,'Iteration stopped. Number of iterations is equal to max. number of iterations = ',I6)",
            {static_cast<long long>(L.numiterglobal)}));
    return true;
  }
  // tol is also handed to lmder1, and here it acts as the chi-square limit: the fit stops when the
  // best chi-square falls below it.
  if (tol_ > best) {
    write_stop_line(indent(11, "Iteration stopped. chi^2 (=" + trim(fmt_es(best, 25, 15)) + ") dropped below limit = " +
                                   trim(fmt_es(tol_, 25, 15))));
    return true;
  }
  return false;
}

void report_not_finite(int iteration) {
  const std::string where = iteration == 0
                                ? std::string("at the start values of the parameters")
                                : "in iteration " + trim(fmt_i(iteration, 10));
  write_block({" ", indent(11, "Error in subroutine LevenbergMarquardt_MINPACK:"),
               indent(13, "The model function or its derivatives are not finite " + where + "."),
               indent(13, "Stop algorithm!"), " "},
              kLogAndOut);
}

}  // namespace

int call_levenbergmarquardt_minpack(int m, int n, double tol) {
  Variables& V = variables;
  LevenbergMarquardtVariables& L = levenbergmarquardt_variables;
  Vector x(n), fvec(m);
  Matrix fjac(m, n);
  // x takes the current values of the flagged parameters in parameter order, at most n of them.
  for (int i = 1, j = 0; i <= V.parameternumber; ++i)
    if (L.ia(i) && j < n) x(++j) = L.currentparmval(i);
  functioncalling.gradientmethod = 2;

  ModelResiduals problem(tol);
  const TrustRegionResult res = lmder1(problem, m, n, x, fvec, fjac, tol);
  switch (res.end) {
    case TrustRegionEnd::NoFreeParameter:
      if (V.printflag)
        write_block({"\r" + std::string(77, ' '), " ", indent(15, "No free parameter to optimize!"), " "}, kOut);
      break;
    case TrustRegionEnd::ExactFit:
      write_stop_line(indent(11, "Iteration stopped. chi^2 is zero (exact fit)."));
      break;
    case TrustRegionEnd::Collapsed:
      write_stop_line(indent(11, "Iteration stopped. The step bound has shrunk to zero: no further improvement"
                                 " is possible."));
      break;
    case TrustRegionEnd::NotFinite:
      report_not_finite(res.iteration);
      // Only a non-finite model ends with 1; every other end, including having no free parameter,
      // returns 0.
      return 1;
    case TrustRegionEnd::BadInput:
    case TrustRegionEnd::Stopped:
      break;
  }
  return 0;
}

}  // namespace velor::lm
