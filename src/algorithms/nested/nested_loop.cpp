/*
 * Runs nested sampling over n live objects held in the prior box of the free parameters.
 * start_objects draws the objects uniformly and evaluate_start scores them in one model batch.
 * Each pass of ndim_nest then takes the object with the lowest ln L, adds its prior-shell weight
 * to ln Z and H, overwrites its slot with a copy of a random survivor, and lets explore
 * random-walk that copy under ln L > lstar. Every chi-square passes through evaluate_batch, and
 * shared settings and limits come from nestedsamplingvariables. The best chi-square is read from
 * row 1 of the best-site table in variables.
 */
#include "algorithms/nested/nested_loop.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "algorithms/driver_frame.h"
#include "algorithms/iteration_report.h"
#include "algorithms/nested/nestedsamplingvariables.h"
#include "framework/live_plot.h"
#include "framework/random.h"
#include "framework/variables.h"
#include "model/layer_kit.h"
#include "support/format.h"
#include "support/messages.h"

namespace velor {

namespace {

// The chi-square the model layer gives a refused vector.
constexpr double kRefused = 1e99;
// The progress text in explore prints "/10" as a fixed total, so that text has to follow any
// change to this count.
constexpr int kTrials = 10;
// Each call of explore restarts from this step in unit-cube coordinates, not from the step reached
// in the previous call.
constexpr double kFirstStep = 0.1;
const std::string kCR = "\r";

// A screen text written as it stands (progress lines leave the line open).
void to_screen(const std::string& text) {
  if (variables.printflag) out_stream() << text << std::flush;
}

// Value x of free parameter k clamped to its limits.
double clamp_to_limits(double x, int k) {
  const NestedSamplingVariables& N = nestedsamplingvariables;
  if (x < N.optparamlowlimit(k)) return N.optparamlowlimit(k);
  if (x > N.optparamupperlimit(k)) return N.optparamupperlimit(k);
  return x;
}

// Column 1 of row s of the best-site table is the chi-square of site s (list_best_sites prints it
// that way), so row 1 gives the best value.
double best_chi2() { return variables.bestsitesparamset(1, 1); }

// The column header, then the n starting objects drawn in index order.
void start_objects(int n, int nfit, std::vector<NestObject>& objects) {
  const std::string header = fmt("(11x,\"Iteration:\",20x,\"chi^2:\",5x,\"Parameter:\")", {});
  // The header reaches the screen only with printflag set, but it always goes to the log.
  if (variables.printflag) write_block({header}, kOut);
  to_screen(fmt("(11x,\"Initialize model function ..\",20(\" \"),A1,$ )", {kCR}));
  write_block({header}, {Channel::Log});
  objects.clear();
  objects.reserve(static_cast<size_t>(n));
  // Each new object takes nfit deviates in turn, so the objects use the generator in index order;
  // drawing them in another order changes every later draw for the same seed.
  for (int k = 1; k <= n; ++k) objects.push_back(loglike_nest(nfit));
}

// The starting objects as one batch.
void evaluate_start(int n, int nfit, std::vector<NestObject>& objects) {
  clear_progress_line();
  to_screen(fmt("(A,11x,\"Initialize object ..                    \",A,$)", {kCR, kCR}));
  // Row m of the table holds object m's position and column k its free parameter k, so chi2(m)
  // belongs to object m.
  Array<double, 2> table(n, nfit);
  for (int m = 1; m <= n; ++m)
    for (int k = 1; k <= nfit; ++k) table(m, k) = objects[m - 1].objposition[k - 1];
  const Array<double, 1> chi2 = evaluate_batch(n, nfit, table);
  for (int m = 1; m <= n; ++m) objects[m - 1].objlogl = loglikelihood(chi2(m));
  clear_progress_line();
}

void write_end(int maxnsiter) {
  const NestedSamplingVariables& N = nestedsamplingvariables;
  // The loop in ndim_nest breaks on this same test, so the notice names the reason the loop
  // actually ended.
  if (N.chilim > best_chi2())
    writestopnotice(StopKind::Chi2, best_chi2(), N.chilim, " ");
  else
    writestopnotice(StopKind::Iterations, maxnsiter, 0.0, " ");
  clear_progress_line();
}

// The object's bounds become those of the prior box.
void take_prior_box(NestObject& o, size_t nfit) {
  const NestedSamplingVariables& N = nestedsamplingvariables;
  o.objminval.assign(N.objectminval.data(), N.objectminval.data() + nfit);
  o.objmaxval.assign(N.objectmaxval.data(), N.objectmaxval.data() + nfit);
}

// Coordinate u of free parameter k mapped into the object's bounds and
// clamped to the parameter's limits.
double position_of(const NestObject& o, int k, double u) {
  // For example, bounds [2, 6] and u = 0.25 give 2 + 0.25·4 = 3, which is then clamped to the
  // parameter's limits.
  return clamp_to_limits(o.objminval[k - 1] + u * (o.objmaxval[k - 1] - o.objminval[k - 1]), k);
}

// A trial around the object: every coordinate moved by up to `step` and
// wrapped into [0, 1), one deviate per free parameter.
void draw_trial(const NestObject& o, double step, std::vector<double>& u, Array<double, 2>& trial) {
  for (int k = 1; k <= static_cast<int>(u.size()); ++k) {
    // The offset lies in [-step, step), and floor wraps it around: v = 1.05 becomes 0.05 and v =
    // -0.02 becomes 0.98.
    const double v = o.objprior[k - 1] + step * (2.0 * randomwithlimits(0.0, 1.0) - 1.0);
    u[k - 1] = v - std::floor(v);
    trial(1, k) = position_of(o, k, u[k - 1]);
  }
}

// The object moves to an accepted trial, mapped with the prior box.
void take_trial(NestObject& o, const std::vector<double>& u, const Array<double, 2>& trial, double logl) {
  const size_t nfit = u.size();
  o.objprior = u;
  for (size_t k = 1; k <= nfit; ++k) o.objposition[k - 1] = trial(1, static_cast<long>(k));
  // The object's bounds are reset to the prior box, which are the bounds position_of used when it
  // mapped the trial.
  take_prior_box(o, nfit);
  o.objlogl = logl;
}

}  // namespace

// The discarded object's weight (prior shell w times its likelihood) into
// ln Z and H; returns its ln L, the constraint of the iteration.
double add_weight(NestObject& discarded, double w, NestResult& r) {
  discarded.objlogwt = w + discarded.objlogl;
  // On the first call r.logz is -dbl_max, so plus returns objlogwt, and exp(r.logz - logznew)
  // underflows to 0, which leaves H = ln L - ln Z.
  const double logznew = plus(r.logz, discarded.objlogwt);
  r.h = std::exp(discarded.objlogwt - logznew) * discarded.objlogl + std::exp(r.logz - logznew) * (r.h + r.logz) -
        logznew;
  r.logz = logznew;
  return discarded.objlogl;
}

double plus(double a, double b) {
  // Subtracting the larger value keeps the exp argument at or below 0; for example a = 1000 and b
  // = 999 give 1000 + ln(1 + e^-1) ≈ 1000.313.
  if (a > b) return a + std::log(1.0 + std::exp(b - a));
  return b + std::log(1.0 + std::exp(a - b));
}

double loglikelihood(double chi2) {
  // The driver sets minmaxtrans to 0, so here ln L is simply -chi^2.
  return nestedsamplingvariables.minmaxtrans - (std::isnan(chi2) ? kRefused : chi2);
}

NestObject loglike_nest(int nfit) {
  NestObject o;
  // The bounds have to be set before position_of runs, because it maps u through objminval and
  // objmaxval.
  take_prior_box(o, static_cast<size_t>(nfit));
  o.objprior.resize(static_cast<size_t>(nfit));
  o.objposition.resize(static_cast<size_t>(nfit));
  for (int k = 1; k <= nfit; ++k) {
    const double u = randomwithlimits(0.0, 1.0);
    o.objprior[k - 1] = u;
    o.objposition[k - 1] = position_of(o, k, u);
  }
  return o;
}

void explore(int nfit, NestObject& object, double lstar) {
  double step = kFirstStep;
  int accept = 0, reject = 0;
  std::vector<double> u(static_cast<size_t>(nfit));
  Array<double, 2> trial(1, nfit);
  for (int t = 1; t <= kTrials; ++t) {
    to_screen(fmt("(A,11x,\"Determine step (\",A,\"/10) ..                   \",A,$)",
                  {kCR, std::to_string(t), kCR}));
    draw_trial(object, step, u, trial);
    // Each trial costs one model evaluation, so each call of explore makes kTrials evaluations.
    const double logl = loglikelihood(evaluate_batch(1, nfit, trial)(1));
    // The comparison is strict, so a trial equal to lstar is refused; if all trials are refused,
    // the object stays where the copy placed it.
    if (logl > lstar) {
      take_trial(object, u, trial, logl);
      ++accept;
    } else {
      ++reject;
    }
    // With accept = 2 and reject = 1 the step grows by e^0.5 ≈ 1.65, and equal counts leave it as
    // it is; the count used as divisor is at least 1 whenever its branch runs.
    if (accept > reject) step *= std::exp(1.0 / accept);
    if (accept < reject) step /= std::exp(1.0 / reject);
  }
  to_screen(kCR + std::string(80, ' ') + kCR);
}

Array<double, 1> evaluate_batch(int nvec, int nfit, const Array<double, 2>& vectors) {
  Array<double, 1> chi2(nvec);
  chi2.fill(0.0);
  // The chi-square array starts at zero before the model layer fills one value per row.
  evaluate_on_parameter_row(nestedsamplingvariables.ia, nvec, nfit, vectors, chi2);
  return chi2;
}

void copy_site_values(int s, int nfit, std::span<double> full) {
  const NestedSamplingVariables& N = nestedsamplingvariables;
  const std::vector<double> values = site_free_values(s, nfit);
  // j walks the full vector and k counts its free entries; with ia = (1, 0, 1) and values (a, b),
  // full gets a at index 0 and b at index 2, and the fixed entry keeps its value.
  for (int j = 1, k = 0; j <= static_cast<int>(full.size()) && k < nfit; ++j)
    if (N.ia(j)) full[j - 1] = values[static_cast<size_t>(k++)];
}

std::string site_text(int s, int nfit) {
  return buildparametertext(site_free_values(s, nfit), nestedsamplingvariables.ia);
}

int worst_object(const std::vector<NestObject>& objects) {
  int worst = 1;
  for (int m = 2; m <= static_cast<int>(objects.size()); ++m)
    if (objects[m - 1].objlogl < objects[worst - 1].objlogl) worst = m;
  return worst;
}

int draw_survivor(int n, int worst) {
  int c = worst;
  while (c == worst) c = 1 + static_cast<int>(n * randomwithlimits(0.0, 1.0));
  return c;
}

MemoryRequest objects_request(std::int64_t n, std::int64_t nfit) {
  MemoryRequest r;
  r.add({n}, sizeof(NestObject));
  r.add({n, nfit}, 4 * sizeof(double));  // objprior, objposition, objminval, objmaxval
  r.add({n, nfit}, sizeof(double));      // the starting batch
  r.add({n}, sizeof(double));            // its chi-square values
  r.add(batch_request(n, nfit));
  return r;
}

NestResult ndim_nest(int n, int nfit, int plotiteration, const std::string& xaxislabel,
                     const std::string& yaxislabel, const std::string& zaxislabel) {
  NestedSamplingVariables& N = nestedsamplingvariables;
  NestResult r;
  r.h = 0.0;
  // -dbl_max, which callnestedsampling sets to -1e300, serves as ln 0 for the empty evidence.
  r.logz = -N.dbl_max;
  std::vector<NestObject> objects;
  start_objects(n, nfit, objects);
  evaluate_start(n, nfit, objects);
  // w is ln(1 - e^(-1/n)), the log width of the first prior shell; for n = 100 that is ln 0.00995
  // ≈ -4.61.
  double w = std::log1p(-std::exp(-1.0 / n));
  for (int i = 1; i <= N.maxnsiter; ++i) {
    clear_progress_line();
    to_screen(fmt("(A,11x,\"Determine iteration step (\",A,\"/\",A,\") ..                    \",A,$)",
                  {kCR, std::to_string(i), std::to_string(N.maxnsiter), kCR}));
    const int worst = worst_object(objects);
    // discarded is a reference into the vector, so the next two steps overwrite the worst slot in
    // place; with n = 1 the worst object walks on from its own position.
    NestObject& discarded = objects[worst - 1];
    const double lstar = add_weight(discarded, w, r);
    if (n > 1) discarded = objects[draw_survivor(n, worst) - 1];
    explore(nfit, discarded, lstar);
    // Each iteration shrinks the remaining prior mass by a factor e^(-1/n), so the log shell width
    // drops by 1/n.
    w -= 1.0 / n;
    // N.a gets the best site's free values before the report, which prints them from N.a.
    copy_site_values(1, nfit, std::span<double>(N.a.data(), N.a.size()));
    writeiterationreport(i, best_chi2(), site_text(1, nfit), std::span<const double>(N.a.data(), N.a.size()));
    // A plotiteration of 0 turns on the live plot, and i == 1 marks the first plot of the run.
    if (plotiteration == 0) plotfitfunction(i == 1, xaxislabel, yaxislabel, zaxislabel);
    if (N.chilim > best_chi2()) break;
  }
  write_end(N.maxnsiter);
  // H is clamped at 0 before the square root; the error is sqrt(H/n), so H = 2 with n = 50 gives
  // 0.2.
  r.logzerror = std::sqrt(std::max(r.h, 0.0) / n);
  return r;
}

}  // namespace velor
