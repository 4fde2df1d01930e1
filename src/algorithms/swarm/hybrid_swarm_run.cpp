/*
 * Runs a hybrid search that splits a population of `particles` rows of free values into a simplex
 * and a swarm. start_population builds every row from one random point x0: row 1 is x0, the rows
 * after it are a simplex around it, and the remaining rows are x0 moved in one coordinate. In each
 * pass, rows 1..N+1 go to hyb_sim_mod and the remaining rows to hyb_pso_mod. All rows are then
 * clamped, and sort_swarm refills in_swarm1_ and fun_swarm_ from them. Pass 0 only settles the
 * population; from pass 1 on, each pass keeps the best site in the population, reports, and lets
 * stop_crit end the loop. Limits, fit flags, the full vector and the counters are shared through
 * psovariables.
 */
#include "algorithms/swarm/hybrid_swarm_run.h"

#include <cmath>
#include <span>
#include <vector>

#include "algorithms/driver_frame.h"
#include "algorithms/iteration_report.h"
#include "algorithms/swarm/pso_variables.h"
#include "algorithms/swarm/simplex_phase.h"
#include "algorithms/swarm/swarm_phase.h"
#include "framework/functioncalling.h"
#include "framework/live_plot.h"
#include "framework/random.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

// This is the factor √2 in the simplex offsets.
constexpr double kSqrt2 = 1.4142135623730951;

// Rows first..last of `from` into rows 1.. of a new array.
Array<double, 2> rows_of(const Array<double, 2>& from, int first, int last, int nfit) {
  // With first = N + 2 and last = P the copy has P - N - 1 rows, the size the swarm phase writes
  // back.
  Array<double, 2> part(last - first + 1, nfit);
  for (int i = first; i <= last; ++i)
    for (int k = 1; k <= nfit; ++k) part(i - first + 1, k) = from(i, k);
  return part;
}

void put_rows(Array<double, 2>& into, int first, const Array<double, 2>& part, int nrows, int nfit) {
  for (int i = 1; i <= nrows; ++i)
    for (int k = 1; k <= nfit; ++k) into(first + i - 1, k) = part(i, k);
}

Array<double, 1> values_of(const Array<double, 1>& from, int first, int last) {
  Array<double, 1> part(last - first + 1);
  for (int i = first; i <= last; ++i) part(i - first + 1) = from(i);
  return part;
}

// The free values of best site s.
std::vector<double> site_values(int s, int nfit) { return site_free_values(s, nfit); }

void put_free(Array<double, 1>& a, const std::vector<double>& xx) { set_free_entries(a, psovariables.ia, xx); }

void to_screen_then_log(const Block& lines) { report_on_screen_and_log(lines); }

class HybridRun {
 public:
  HybridRun(int nfit, int ma, int particles, Array<double, 2>& parameterset, int nf, int nl, int ny,
            int plotswitch, const PlotLabels& labels)
      : n_(nfit), ma_(ma), p_(particles), sets_(parameterset), nf_(nf), nl_(nl), ny_(ny),
        plotswitch_(plotswitch), labels_(labels) {}

  void run() {
    seed_swarm_sequence();
    // start_population also fills the limit arrays in psovariables, which swarm_rows reads.
    in_swarm_ = start_population(n_, p_);
    start_lines();
    // sort_swarm fills in_swarm1_ and fun_swarm_ from in_swarm_, and in_swarm1_ then becomes the
    // population.
    in_swarm1_.allocate(p_, n_);
    fun_swarm_.allocate(p_);
    sort_swarm(in_swarm1_, in_swarm_, fun_swarm_, nf_, nl_, ny_, n_, p_, ma_);
    in_swarm_ = in_swarm1_;
    iterate();
    final_report();
  }

 private:
  void start_lines() {
    to_screen_then_log({fmt("(11x,\"Number of particles = \",I10)", {static_cast<long long>(p_)}), " ", " ",
                        std::string(11, ' ') + "Iteration:" + std::string(20, ' ') + "chi^2:" +
                            std::string(5, ' ') + "Parameter:"});
    progress(std::string(11, ' ') + "Initialize model function .." + std::string(20, ' ') + "\r");
  }

  void iterate() {
    PsoVariables& P = psovariables;
    // Starting at -1 makes the first pass number 0, the pass that skips the report.
    P.iterat = -1;
    int stop = 0;
    while (!stop) {
      ++P.iterat;
      simplex_phase();
      swarm_phase();
      reevaluate();
      // Because pass 0 is skipped, the first report and the first live plot come in pass 1.
      if (P.iterat == 0) continue;  // the first pass only settles the population
      stop = report();
    }
  }

  void simplex_phase() {
    // The simplex part is rows 1..N+1 together with their chi-squares from the last evaluation.
    Array<double, 2> simplex = rows_of(in_swarm1_, 1, n_ + 1, n_);
    Array<double, 1> chi2 = values_of(fun_swarm_, 1, n_ + 1);
    hyb_sim_mod(simplex, chi2, nf_, nl_, ny_, n_, ma_);
    put_rows(in_swarm1_, 1, simplex, n_ + 1, n_);
  }

  void swarm_phase() {
    // The swarm part is rows N+2..P; it reads the same fun_swarm_ values, which the simplex phase
    // does not change.
    Array<double, 2> swarm = rows_of(in_swarm1_, n_ + 2, p_, n_);
    Array<double, 1> chi2 = values_of(fun_swarm_, n_ + 2, p_);
    hyb_pso_mod(swarm, chi2, nf_, nl_, ny_, n_, ma_);
    put_rows(in_swarm1_, n_ + 2, swarm, p_ - n_ - 1, n_);
  }

  void reevaluate() {
    in_swarm_ = in_swarm1_;
    // Clamping works on in_swarm_; in_swarm1_ and fun_swarm_ are zeroed so that sort_swarm fills
    // them afresh.
    clamp_rows(in_swarm_, p_);
    in_swarm1_.fill(0.0);
    fun_swarm_.fill(0.0);
    sort_swarm(in_swarm1_, in_swarm_, fun_swarm_, nf_, nl_, ny_, n_, p_, ma_);
  }

  int report() {
    PsoVariables& P = psovariables;
    // The best chi-square is read before hold_best_site changes row 1, and this value is the one
    // the stop test and the report use.
    const double best = variables.bestsitesparamset(1, 1);
    // This puts the best site back into row 1 if no particle has its chi-square, so the next pass
    // keeps working from it.
    hold_best_site(in_swarm1_, fun_swarm_, p_, n_);
    const int stop = stop_crit(best);
    const std::vector<double> xx = site_values(1, n_);
    put_free(P.a, xx);
    const std::string text = buildparametertext(xx, P.ia);
    write_report_lines(best, text);
    if (plotswitch_ == 0) plotfitfunction(P.iterat == 1, labels_.x, labels_.y, labels_.z);
    // A separator of 123 '=' characters between blank lines ends each pass in the parameter log.
    parameter_log() << "  \n" << std::string(123, '=') << "\n  \n";
    flush_logs();
    if (stop) write_stop_notice(best);
    return stop;
  }

  void write_report_lines(double best, const std::string& text) {
    const PsoVariables& P = psovariables;
    const std::string line = fmt("(11x,I10,ES26.15,5x,A)", {static_cast<long long>(P.iterat), best, text});
    if (variables.printflag) write_block({line}, kOut);
    write_parameter_log_heading(
        fmt("(\"Iteration: \",I5,\",  chi^2 = \",ES25.15)", {static_cast<long long>(P.iterat), best}));
    write_block({line}, {Channel::Log});
    write_parameter_log_values(text, std::span<const double>(P.a.data(), P.a.size()));
  }

  // The chi-square notice wins when both limits are reached.
  static void write_stop_notice(double best) {
    const PsoVariables& P = psovariables;
    // The comparison >= means a best value equal to chi2lim counts as a chi-square stop.
    const std::string message = P.chi2lim >= best ? stop_message(StopKind::Chi2, best, P.chi2lim)
                                                  : stop_message(StopKind::Iterations, P.maxpsoiter);
    if (variables.printflag) write_block({" ", message}, kOut);
    write_block({"  ", message}, {Channel::Log});
  }

  void final_report() {
    Variables& V = variables;
    const PsoVariables& P = psovariables;
    // qualitylimit now holds the number of filled sites, which is the number of rows written
    // below.
    V.qualitylimit = filled_sites(V.qualitylimit);
    to_screen_then_log({" ", " ", std::string(11, ' ') + "Best results:"});
    for (int s = 1; s <= V.qualitylimit; ++s) {
      // Each site starts from a fresh copy of P.a, so the fixed entries keep their values and only
      // the free ones come from site s.
      Array<double, 1> acopy = P.a;
      const std::vector<double> xx = site_values(s, n_);
      put_free(acopy, xx);
      for (int i = 1; i <= ma_; ++i) sets_(s, i) = acopy(i);
      to_screen_then_log({fmt("(13x,\"Site number: \",I4,\", chi**2 = \",ES25.15,\",  Parameterset = \",A)",
                              {static_cast<long long>(s), V.bestsitesparamset(s, 1),
                               buildparametertext(xx, P.ia)})});
    }
    clear_progress_line();
  }

  int n_, ma_, p_;
  Array<double, 2>& sets_;
  int nf_, nl_, ny_, plotswitch_;
  PlotLabels labels_;
  Array<double, 2> in_swarm_, in_swarm1_;
  Array<double, 1> fun_swarm_;
};

// Row v + 1 (v = 1..N): x0 with p added in coordinate v and q elsewhere.
void simplex_rows(Array<double, 2>& rows, const Array<double, 1>& x0, int nfit) {
  // For nfit = 2: s = √3 ≈ 1.732, p ≈ 0.966 and q ≈ 0.259. Each new row lies √(p² + q²) = 1 from
  // x0 and √2·(p - q) = 1 from the other, so every edge has length 1.
  const double s = std::sqrt(static_cast<double>(nfit + 1));
  const double p = (nfit + s - 1.0) / (nfit * kSqrt2);
  const double q = (s - 1.0) / (nfit * kSqrt2);
  for (int v = 1; v <= nfit; ++v)
    for (int k = 1; k <= nfit; ++k) rows(v + 1, k) = x0(k) + (k == v ? p : q);
}

// Rows N + 1..P: x0 raised, then lowered, by d in one coordinate each, and
// the constant row 2·x0(1) last.
void swarm_rows(Array<double, 2>& rows, const Array<double, 1>& x0, int nfit, int particles) {
  const PsoVariables& P = psovariables;
  // d is half the range of free parameter nfit; with limits [0, 10], d = 5 in every coordinate.
  const double d = 0.5 * (P.optimizedparameterupperlimit(nfit) - P.optimizedparameterlowlimit(nfit));
  for (int i = nfit + 1; i <= particles; ++i) {
    for (int k = 1; k <= nfit; ++k) rows(i, k) = x0(k);
    if (i == particles) {
      for (int k = 1; k <= nfit; ++k) rows(i, k) = 2.0 * x0(1);
      continue;
    }
    // For nfit = 2 and 6 particles: row 3 gets +d in coordinate 1, row 4 +d in coordinate 2, row 5
    // -d in coordinate 1, and row 6 is the constant row.
    const int k = i <= 2 * nfit ? i - nfit : i - 2 * nfit;
    rows(i, k) += i <= 2 * nfit ? d : -d;
    check_parameters(rows(i, k), P.optimizedparameterlowlimit(k), P.optimizedparameterupperlimit(k));
  }
}

}  // namespace

void hold_best_site(Array<double, 2>& sorted, Array<double, 1>& chi2, int particles, int nfit) {
  const double best = variables.bestsitesparamset(1, 1);
  // The negated < is also true when best is NaN, and in that case nothing is held either.
  if (!(best < kOutsideLimits)) return;  // no site yet: nothing to hold
  // Any particle whose chi-square equals the best exactly counts as already holding the site.
  for (int k = 1; k <= particles; ++k)
    if (chi2(k) == best) return;
  const std::vector<double> xx = site_values(1, nfit);
  for (int k = 1; k <= nfit; ++k) sorted(1, k) = xx[k - 1];
  chi2(1) = best;
}

void seed_swarm_sequence() {
  functioncalling.idum = -1;
  double discarded = 0.0;
  ran1(discarded, functioncalling.idum);
}

Array<double, 2> start_population(int nfit, int particles) {
  PsoVariables& P = psovariables;
  const Variables& V = variables;
  P.optimizedparameterlowlimit.allocate(nfit);
  P.optimizedparameterupperlimit.allocate(nfit);
  Array<double, 1> x0(nfit);
  // k counts free parameters; each one takes paramset rows 3 and 4 as its limits and one random x0
  // value between them, drawn in parameter order.
  for (int i = 1, k = 0; i <= V.parameternumber && k < nfit; ++i) {
    if (!P.ia(i)) continue;
    ++k;
    P.optimizedparameterlowlimit(k) = V.paramset(3, i);
    P.optimizedparameterupperlimit(k) = V.paramset(4, i);
    x0(k) = randomwithlimits(P.optimizedparameterlowlimit(k), P.optimizedparameterupperlimit(k));
  }
  Array<double, 2> rows(particles, nfit);
  for (int k = 1; k <= nfit; ++k) rows(1, k) = x0(k);
  simplex_rows(rows, x0, nfit);
  swarm_rows(rows, x0, nfit, particles);
  // Every row is clamped once more after all offsets have been added.
  clamp_rows(rows, particles);
  return rows;
}

MemoryRequest swarm_run_request(int nfit, int particles) {
  const std::int64_t n = nfit, p = particles;
  // This covers two P × (N+1) arrays of doubles: in_swarm, in_swarm1 and fun_swarm, plus a sort's
  // results.
  MemoryRequest r({2, p, n + 1}, sizeof(double));  // in_swarm, in_swarm1, fun_swarm and a sort's results
  r.add({p}, sizeof(int));                         // the sort's order
  r.add({2 * n, n + 1}, sizeof(double));           // the swarm part handed to the phase
  r.add(swarm_phase_request(nfit));
  return r;
}

void callpso(int nfit, int ma, int particles, Array<double, 2>& parameterset, int nf, int nl, int ny,
             int plotswitch, const PlotLabels& labels) {
  HybridRun(nfit, ma, particles, parameterset, nf, nl, ny, plotswitch, labels).run();
}

}  // namespace velor
