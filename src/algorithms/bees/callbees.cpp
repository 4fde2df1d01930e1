/*
 * callbees restarts the shared generator, copies the free parameters' limits and derives the site
 * and slot counts from Q. It then sizes the hive and runs runcount hive searches. Each search
 * initialises the hive, calls nextstep once per iteration, reports row 1 of the best-sites table,
 * widens or narrows the patches through stall_test, and stops at the chi-square limit. Row s of
 * variables.bestsitesparamset holds a site's chi-square in column 1 and its free values in columns
 * 2 onward. report_results copies the filled sites into parameterset.
 */
#include "algorithms/bees/callbees.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "algorithms/bees/beevariables.h"
#include "algorithms/bees/hive.h"
#include "algorithms/driver_frame.h"
#include "algorithms/iteration_report.h"
#include "framework/functioncalling.h"
#include "framework/live_plot.h"
#include "framework/random.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

// A best site that no evaluation has filled.
constexpr double kEmptySite = 1e99;

void to_screen_and_log(const Block& lines) { report_on_screen_and_log(lines); }

// The free values of a full parameter vector, in free-parameter order.
std::vector<double> free_values(const Array<double, 1>& a) { return free_entries(a, beevariables.ia); }

// ++k + 1 raises k and reads column k + 1. With ia = (0, 1, 1), a(2) takes column 2 and a(3) takes
// column 3.
void set_free_values(Array<double, 1>& a, int site, int nfit) {
  const BeeVariables& B = beevariables;
  for (long i = 1, k = 0; i <= static_cast<long>(B.ia.size()) && k < nfit; ++i)
    if (B.ia(i)) a(i) = variables.bestsitesparamset(site, ++k + 1);
}

std::string parameter_text(const Array<double, 1>& a) {
  const std::vector<double> values = free_values(a);
  return buildparametertext(values, beevariables.ia);
}

// Both arrays are zeroed first, so slots with no free parameter behind them hold 0; rows 3 and 4
// of paramset are the limits.
void take_limits(int nfit) {
  BeeVariables& B = beevariables;
  const Variables& V = variables;
  B.optimizedparameterlowlimit.fill(0.0);
  B.optimizedparameterupperlimit.fill(0.0);
  for (int i = 1, k = 0; i <= V.parameternumber && k < nfit; ++i) {
    if (!B.ia(i)) continue;
    ++k;
    B.optimizedparameterlowlimit(k) = V.paramset(3, i);
    B.optimizedparameterupperlimit(k) = V.paramset(4, i);
  }
}

void write_header(int numberbees) {
  const std::string column =
      indent(11, "Iteration:" + std::string(20, ' ') + "chi^2:" + std::string(5, ' ') + "Parameter:");
  to_screen_and_log({fmt("(11x,\"Number of Bees = \",I10)", {static_cast<long long>(numberbees)}), " ", column});
  if (variables.printflag)
    out_stream() << std::string(11, ' ') << "Initialize model function .." << std::string(20, ' ') << '\r'
                 << std::flush;
}

// The stall rule's state within one run.
struct Stall {
  int counter = 0;
  // lastbest holds a chi-square (minmaxtrans - fitness); -1e99 makes the first test always a
  // change.
  double lastbest = -1e99;
};

void stall_test(Stall& stall, int nfit, double factor) {
  const BeeVariables& B = beevariables;
  // The comparison is exact, so any change in the best fitness resets the counter. With
  // minmaxtrans = 0, a fitness of -5 is chi-square 5.
  if (B.bestfitness != B.minmaxtrans - stall.lastbest) {
    stall.counter = 0;
    stall.lastbest = B.minmaxtrans - B.bestfitness;
    return;
  }
  // After max_func_counter (10) unchanged iterations the half-widths are multiplied by 0.8 * nfit.
  // That factor narrows them for nfit = 1 (0.8) and widens them from nfit = 2 (1.6).
  if (++stall.counter < B.max_func_counter) return;
  scale_hiverange(nfit, factor);
  stall.counter = 0;
}

void report_iteration(int j, int plotiteration, const std::string& xaxislabel, const std::string& yaxislabel,
                      const std::string& zaxislabel) {
  BeeVariables& B = beevariables;
  const std::string partext = parameter_text(B.a);
  // The reported chi-square is row 1 of the best-sites table, the same site that set_free_values
  // copied into B.a.
  writeiterationreport(j, variables.bestsitesparamset(1, 1), partext, std::span<const double>(B.a.data(), B.a.size()));
  if (plotiteration == 0) plotfitfunction(j == 1, xaxislabel, yaxislabel, zaxislabel);
}

void run_hive(int numberbees, int nfit, double factor, int plotiteration, const std::string& xaxislabel,
              const std::string& yaxislabel, const std::string& zaxislabel) {
  BeeVariables& B = beevariables;
  const Variables& V = variables;
  initalizehive(numberbees, nfit);
  Stall stall;
  // Stall state starts fresh in every run, and initalizehive rebuilds the hive each time.
  for (int j = 1; j <= B.maxbeesiter; ++j) {
    nextstep(nfit, numberbees);
    set_free_values(B.a, 1, nfit);
    report_iteration(j, plotiteration, xaxislabel, yaxislabel, zaxislabel);
    stall_test(stall, nfit, factor);
    // Unlike the annealing core this test includes equality: a chi-square equal to the limit stops
    // the run.
    if (B.chilim >= V.bestsitesparamset(1, 1)) {
      writestopnotice(StopKind::Chi2, V.bestsitesparamset(1, 1), B.chilim, " ");
      break;
    }
  }
  // Also printed when maxbeesiter is 0 and row 1 is above the limit.
  if (V.bestsitesparamset(1, 1) > B.chilim) writestopnotice(StopKind::Iterations, B.maxbeesiter, 0.0, " ");
}

void report_results(Array<double, 2>& parameterset, int nfit) {
  Variables& V = variables;
  const BeeVariables& B = beevariables;
  // The result-set count is reduced to the sites that evaluations filled.
  V.qualitylimit = filled_sites(V.qualitylimit);
  to_screen_and_log({" ", " ", indent(11, "Best results:")});
  for (int s = 1; s <= V.qualitylimit; ++s) {
    const double c = V.bestsitesparamset(s, 1);
    // fabs catches both +1e99 and -1e99 as empty.
    if (std::fabs(c) == kEmptySite) continue;
    // Starting from the template keeps the fixed parameters' values in each result row.
    Array<double, 1> acopy = B.a;
    set_free_values(acopy, s, nfit);
    const std::string text = parameter_text(acopy);
    for (int i = 1; i <= V.parameternumber; ++i) parameterset(s, i) = acopy(i);
    to_screen_and_log({fmt("(13x,\"Site number: \",I4,\", chi^2 = \",ES25.15,\",  Parameterset = \",A)",
                           {static_cast<long long>(s), c, text})});
  }
  clear_progress_line();
}

}  // namespace

// Computes nfit * (11 q^2 + 5 q) in 64 bits, with every step checked. For example q = 2, nfit = 3
// gives 44 + 10 = 54, then 162. Any overflow or result outside int gives nullopt.
std::optional<int> hive_size(int q, int nfit) {
  long long q2 = 0, sites = 0, bees = 0;
  if (__builtin_mul_overflow(static_cast<long long>(q), static_cast<long long>(q), &q2) ||
      __builtin_mul_overflow(q2, 11LL, &sites) || __builtin_add_overflow(sites, 5LL * q, &sites) ||
      __builtin_mul_overflow(sites, static_cast<long long>(nfit), &bees))
    return std::nullopt;
  if (bees > std::numeric_limits<int>::max() || bees < std::numeric_limits<int>::min()) return std::nullopt;
  return static_cast<int>(bees);
}

int number_of_bees(int q, int nfit, int requested) {
  // An oversized hive falls back to INT_MAX.
  int n = hive_size(q, nfit).value_or(std::numeric_limits<int>::max());
  // A request can only enlarge the hive: against 162, a request of 100 leaves 162 and a request of
  // 500 gives 500; 0 means no request.
  if (requested != 0 && n < requested) n = requested;
  return n;
}

void scale_hiverange(int nfit, double factor) {
  BeeVariables& B = beevariables;
  // Each half-width is capped at kWidestHalfWidth, so repeated widening cannot grow without bound.
  for (int p = 1; p <= nfit; ++p) B.hiverange(p) = std::min(B.hiverange(p) * factor, kWidestHalfWidth);
}

void callbees(int requestedbees, int nfit, int runcount, Array<double, 2>& parameterset, int plotiteration,
              const std::string& xaxislabel, const std::string& yaxislabel, const std::string& zaxislabel) {
  BeeVariables& B = beevariables;
  FunctionCalling& F = functioncalling;
  // Same restart as seed_generator: -1 then one discarded draw.
  F.idum = -1;
  double discarded = 0.0;
  ran1(discarded, F.idum);
  take_limits(nfit);
  const int q = B.bestsitescount;
  // With q = 2 this gives 4 selected sites, 8 bee slots per selected site and 6 per best site.
  B.selsitescount = 2 * q;
  B.selectedbeecount = 4 * q;
  B.bestbeecount = 3 * q;
  const double factor = 0.8 * nfit;
  const int numberbees = number_of_bees(q, nfit, requestedbees);
  write_header(numberbees);
  // All runs share the hive arrays and the best-sites table, and results are read only after the
  // last run.
  for (int r = 1; r <= runcount; ++r)
    run_hive(numberbees, nfit, factor, plotiteration, xaxislabel, yaxislabel, zaxislabel);
  report_results(parameterset, nfit);
}

}  // namespace velor
