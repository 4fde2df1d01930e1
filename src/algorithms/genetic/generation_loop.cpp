/*
 * Runs the genetic fit. callgenalg sizes a population, checks and allocates its tables, draws a
 * stratified start population within the free parameters' limits, then evaluates and sorts it.
 * Each generation selects parents, crosses them, checks and evaluates the children and mutates
 * them. It then merges all rows into one sorted table and keeps a spread-out subset as the next
 * generation, narrowing the reported ranges once the population contracts. After the last
 * generation it writes stop lines, final ranges and the best sites; state is shared through the
 * globals genvariables and variables.
 */
#include "algorithms/genetic/generation_loop.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "algorithms/driver_frame.h"
#include "algorithms/genetic/genvariables.h"
#include "algorithms/genetic/selection.h"
#include "algorithms/genetic/variation.h"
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

// Start value of the best chi-square: the loop runs its first generation unless
// genvariables.chilim is at least 1e99.
constexpr double kEmptySite = 1e99;
// Upper bound on the pair tests of take_spread_rows, so its restarts at row 2 cannot repeat
// without end.
constexpr int kPairTests = 100;

// ------------------------------------------------------------ allocation failures

}  // namespace

// Writes the error block twice. The log copy ends with its own "Program aborted!" and the screen
// copy hands that line to fatal. The Population block sits at indents 0 and 2, the others at 11
// and 13. The chromosomes log block starts with an empty line, the parents one with a blank.
void loop_allocation_failure(LoopTables t, const std::string& why) {
  // The reported status is fixed at 1.
  const std::string status = "allocstatus = " + fmt_i(1, 4);
  // The routine's line, then the message lines at `at`; the size check's
  // sentence follows the "Can not allocate" line.
  auto text = [&why](int at, const std::string& arrays) {
    Block lines{indent(at - 2, "Error in subroutine CallGenAlg:")};
    add_allocation_lines(lines, at, arrays, why);
    return lines;
  };
  if (t == LoopTables::Population) {
    const Block lines = text(2, "Can not allocate variables population etc.");
    Block log{" "}, screen{" "};
    for (const auto& l : lines) log.push_back(l), screen.push_back(l);
    log.insert(log.end(), {" ", status, " ", "Program aborted!"});
    screen.insert(screen.end(), {" ", status, " "});
    write_block(log, {Channel::Log});
    fatal(screen, kOut, " Program aborted!");
  }
  const bool chromosomes = t == LoopTables::Chromosomes;
  const Block lines =
      text(13, chromosomes ? "Can not allocate variable chromosomes etc." : "Can not allocate variables parent etc.");
  const std::string lead = chromosomes ? "" : " ";
  Block log{lead}, screen{" "};
  for (const auto& l : lines) log.push_back(l), screen.push_back(l);
  log.insert(log.end(), {lead, indent(13, status), " ", indent(11, "Program aborted!")});
  screen.insert(screen.end(), {" ", indent(13, status), " "});
  write_block(log, {Channel::Log});
  fatal(screen, kOut, chromosomes ? indent(11, "Program aborted!") : " Program aborted!");
}

namespace {

// Runs an allocation and turns a bad_alloc (with the refusal's text) or a length_error (without
// text) into the error block of table group t; any other exception passes through unchanged.
template <class F>
void allocate_or_stop(LoopTables t, F&& allocate) {
  try {
    allocate();
  } catch (const std::bad_alloc& e) {
    loop_allocation_failure(t, refusal_line(e));
  } catch (const std::length_error&) {
    loop_allocation_failure(t);
  }
}

// ------------------------------------------------------------ screen and logs

void to_screen(const Block& lines) { report_on_screen(lines); }
void to_screen_and_log(const Block& lines) { report_on_screen_and_log(lines); }

// The size goes to the screen followed by a blank line and to the log followed by a two-space
// line.
void announce_population(int Nch) {
  const std::string line = fmt("(11x,\"Number of chromosomes = \",I10)", {static_cast<long long>(Nch)});
  to_screen({line, " "});
  write_block({line, "  "}, {Channel::Log});
}

void write_headers() {
  const std::string header =
      std::string(11, ' ') + "Iteration:" + std::string(20, ' ') + "chisq:" + std::string(5, ' ') + "Parameter:";
  to_screen({header});
  // The progress line ends in a carriage return, so the next screen output overwrites it.
  if (variables.printflag)
    out_stream() << std::string(11, ' ') << "Initialize model function .." << std::string(20, ' ') << '\r'
                 << std::flush;
  write_block({header}, {Channel::Log});
}

// The free values of best site s.
std::vector<double> site_values(int s, int nfit) { return site_free_values(s, nfit); }

// The full vector `a` with its free entries replaced by `x`.
void put_free(Array<double, 1>& a, const std::vector<double>& x) { set_free_entries(a, genvariables.ia, x); }

// Overlays best site 1 onto the free entries of genvariables.a, keeping the fixed entries. It
// reports the generation with site 1's chi-square, which bestsitesparamset holds in column 1 ahead
// of the free values.
void write_generation(int iteration, int nfit) {
  GenVariables& G = genvariables;
  const std::vector<double> best = site_values(1, nfit);
  put_free(G.a, best);
  const std::string text = buildparametertext(best, G.ia);
  const double chi2 = variables.bestsitesparamset(1, 1);
  writeiterationreport(iteration, chi2, text, std::span<const double>(G.a.data(), G.a.size()));
}

// Closes the parameter log with a rule of 123 '=' and states why the loop ended. The chi-square
// message wins when the best site reached chilim; otherwise the iteration message is used once
// num_iter reached maxgeneticiter.
void write_stop_lines() {
  const GenVariables& G = genvariables;
  parameter_log() << "  \n" << std::string(123, '=') << "\n  \n";
  flush_logs();
  const double best = variables.bestsitesparamset(1, 1);
  std::string message;
  if (G.chilim >= best)
    message = stop_message(StopKind::Chi2, best, G.chilim);
  else if (G.num_iter >= G.maxgeneticiter)
    message = stop_message(StopKind::Iterations, G.maxgeneticiter);
  // When neither case holds, nothing follows the rule.
  if (message.empty()) return;
  to_screen({" ", message});
  write_block({"  ", message}, {Channel::Log});
}

// ------------------------------------------------------------ results

// A value of the final ranges: infinities become the largest finite value,
// values too small to be normal become 0.
double sanitised(double v) {
  constexpr double huge = std::numeric_limits<double>::max();
  if (std::fabs(v) > huge) return std::copysign(huge, v);
  // 2.2250738585072014e-308 is the smallest normal double, so subnormal values and zero map to 0.
  if (std::fabs(v) < 2.2250738585072014e-308) return 0.0;
  return v;
}

// k counts free parameters, so new_range row k belongs to parameter i; fixed parameters take the
// job's limits from paramset rows 3 and 4. Each pair is ordered, then widened to cover every
// reported site. A free value comes from bestsitesparamset column k + 1, a fixed one from a.
// Example: a narrowed range (2, 5) with site values 1.5 and 4 gives (1.5, 5).
void fill_final_ranges(const Array<double, 2>& new_range, int ma, int sites, Array<double, 2>& new_range_full) {
  const Variables& V = variables;
  const GenVariables& G = genvariables;
  new_range_full.fill(0.0);
  for (int i = 1, k = 0; i <= ma; ++i) {
    const bool free = G.ia(i) != 0;
    if (free) ++k;
    const double v1 = sanitised(free ? new_range(k, 1) : V.paramset(3, i));
    const double v2 = sanitised(free ? new_range(k, 2) : V.paramset(4, i));
    new_range_full(i, 1) = std::min(v1, v2);
    new_range_full(i, 2) = std::max(v1, v2);
    for (int s = 1; s <= sites; ++s) {
      const double v = free ? V.bestsitesparamset(s, k + 1) : G.a(i);
      if (v < new_range_full(i, 1)) new_range_full(i, 1) = v;
      if (v > new_range_full(i, 2)) new_range_full(i, 2) = v;
    }
  }
}

// Column 1 gives the lower and column 2 the upper limits, collected for free parameters only, so
// buildparametertext gets the same layout as a site's free values.
std::string range_text(const Array<double, 2>& new_range_full, int column, int ma) {
  std::vector<double> x;
  for (int i = 1; i <= ma; ++i)
    if (genvariables.ia(i)) x.push_back(new_range_full(i, column));
  return buildparametertext(x, genvariables.ia);
}

// A single site gets a heading and the limits at indent 13; with several sites the limits follow
// each site line at indent 32.
void write_limit_lines(const Array<double, 2>& new_range_full, int ma, int sites) {
  const std::string lower = "Lower limits:  " + range_text(new_range_full, 1, ma);
  const std::string upper = "Upper limits:  " + range_text(new_range_full, 2, ma);
  if (sites == 1) {
    to_screen_and_log({" ", " ", indent(11, "New limits for the optimized parameters:")});
    to_screen_and_log({indent(13, lower), indent(13, upper)});
  } else {
    to_screen_and_log({indent(32, lower), indent(32, upper), " "});
  }
}

// Rebuilds each of the first qualitylimit sites as a full vector (a with the site's free values)
// and stores it in parameterset row s only if the table's extent allows it. It then writes the
// site's chi-square and parameters; with rangeflag, the same final limits follow every site.
void report_sites(int nfit, int ma, Array<double, 2>& parameterset, const Array<double, 2>& new_range_full) {
  const Variables& V = variables;
  const GenVariables& G = genvariables;
  const int sites = V.qualitylimit;
  to_screen_and_log({" ", " ", indent(11, "Best results:")});
  Array<double, 1> acopy;
  for (int s = 1; s <= sites; ++s) {
    acopy = G.a;
    const std::vector<double> x = site_values(s, nfit);
    put_free(acopy, x);
    if (s <= static_cast<int>(parameterset.extent(1)))
      for (int i = 1; i <= ma; ++i) parameterset(s, i) = acopy(i);
    to_screen_and_log({fmt("(13x,\"Site number: \",I4,\", chi^2 = \",ES25.15,\",  Parameterset = \",A)",
                           {static_cast<long long>(s), V.bestsitesparamset(s, 1), buildparametertext(x, G.ia)})});
    if (G.rangeflag) write_limit_lines(new_range_full, ma, sites);
  }
  clear_progress_line();
}

// ------------------------------------------------------------ one generation

struct GenerationTables {
  // Each table has nfit + 1 columns: the genes, then the chi-square in column nfit + 1.
  Array<double, 2> chromosomes, old_chromosomes, parent, children, children1, mutant, population;
};

// Clears parent and fills it with the selection operator chosen by a draw in 0..100. Row Npar is
// then overwritten with chromosome row 1, which sorting makes the best.
void select_parents(GenerationTables& t, int nfit, int Nch, int Npar) {
  clear_table(t.parent);
  switch (selection_for_draw(static_cast<int>(randomwithlimits(0.0, 100.0)))) {
    case Selection::Random: random_selection(t.chromosomes, nfit, Nch, Npar, t.parent); break;
    case Selection::Elite: elit_selection(t.chromosomes, nfit, Nch, Npar, t.parent); break;
    case Selection::Tournament: tournament_selection(t.chromosomes, nfit, Nch, Npar, t.parent); break;
    case Selection::Inbreeding: inbreeding(t.chromosomes, nfit, Nch, Npar, t.parent); break;
    case Selection::Outbreeding: outbreeding(t.chromosomes, nfit, Nch, Npar, t.parent); break;
  }
  // The best chromosome always takes part in the crossover.
  copy_row(t.chromosomes, 1, t.parent, Npar, nfit);
}

// Clears children and fills them from the parents with the crossover operator chosen by a fresh
// draw.
void cross_parents(GenerationTables& t, int nfit, int Npar) {
  clear_table(t.children);
  switch (crossover_for_draw(static_cast<int>(randomwithlimits(0.0, 100.0)))) {
    case Crossover::Discrete: discrete_crossover(t.parent, nfit, Npar, t.children); break;
    case Crossover::Simple: simple_crossover(t.parent, nfit, Npar, t.children); break;
    case Crossover::Sbx: sbx_crossover(t.parent, nfit, Npar, t.children); break;
  }
}

// Breeding, evaluation and merging; returns the rows of the merged table.
int breed_generation(GenerationTables& t, int nfit, int Nch, int Npar, int Nmut) {
  select_parents(t, nfit, Nch, Npar);
  cross_parents(t, nfit, Npar);
  int Nchild = 0;
  // check_chromosomes yields Nchild rows in children1; only those are evaluated and mutated next.
  check_chromosomes(t.children, nfit, Npar, Nchild, t.children1);
  opfun_calc(nfit, Nchild, t.children1);
  mutation(t.children1, nfit, Nchild, Nmut, t.mutant);
  opfun_calc(nfit, Nmut, t.mutant);
  const int Ntot = Nch + Nchild + Nmut;
  // The merged table is reallocated each generation because Ntot depends on this generation's
  // Nchild; a failure ends the program with the population block.
  allocate_or_stop(LoopTables::Population, [&] { t.population = chromosome_table(Ntot, nfit); });
  int row = 0;
  // Rows go in as current generation, then children, then mutants; after the sort, row 1 is the
  // best.
  for (int i = 1; i <= Nch; ++i) copy_row(t.chromosomes, i, t.population, ++row, nfit);
  for (int i = 1; i <= Nchild; ++i) copy_row(t.children1, i, t.population, ++row, nfit);
  for (int i = 1; i <= Nmut; ++i) copy_row(t.mutant, i, t.population, ++row, nfit);
  sort_population(t.population, nfit, Ntot);
  return Ntot;
}

// True when every gene and the chi-square of the row are 0, which is how take_spread_rows leaves
// rows it did not fill.
bool all_zero(const Array<double, 2>& table, int row, int nfit) {
  for (int j = 1; j <= nfit + 1; ++j)
    if (table(row, j) != 0.0) return false;
  return true;
}

// Replacement; returns the best chi-square of the new generation.
double replace(GenerationTables& t, int nfit, int Nch, int Ntot, double max_distance) {
  // The generation before replacement is kept so replace_generation can refill rows left empty.
  t.old_chromosomes = t.chromosomes;
  replace_generation(t.population, Ntot, nfit, Nch, max_distance, t.old_chromosomes, t.chromosomes);
  sort_population(t.chromosomes, nfit, Nch);
  // After sorting, row 1 holds the best chi-square in column nfit + 1.
  return t.chromosomes(1, nfit + 1);
}

// Reallocates the limit arrays to nfit and fills them, in parameter order, with the job's lower
// (paramset row 3) and upper (row 4) limits of the free parameters, stopping after nfit of them.
void take_limits(int nfit) {
  GenVariables& G = genvariables;
  G.optimizedparameterlowlimit.allocate(nfit);
  G.optimizedparameterupperlimit.allocate(nfit);
  for (int i = 1, k = 0; i <= variables.parameternumber && k < nfit; ++i)
    if (G.ia(i)) {
      ++k;
      G.optimizedparameterlowlimit(k) = variables.paramset(3, i);
      G.optimizedparameterupperlimit(k) = variables.paramset(4, i);
    }
}

// What sized the population, as a refused size names it: the job's setting,
// and the chromosomes chosen for the free parameters when it asked for the
// default.
std::string population_input(int requested, int Nch, int nfit) {
  // An empty setting text falls back to the requested number.
  const std::string& setting = genvariables.populationsetting;
  std::string text = "The population size (algorithm setting 3 = " +
                     (setting.empty() ? std::to_string(requested) : setting);
  // Example: setting "0", Nch 30 and nfit 10 give "... = 0: 30 chromosomes for 10 free
  // parameters)".
  if (requested == 0) text += ": " + std::to_string(Nch) + " chromosomes for " + std::to_string(nfit) + " free parameters";
  return text + ")";
}

// Rows of the merged table, pair by pair, into the cleared chromosomes.
void take_spread_rows(const Array<double, 2>& population, int Ntot, int nfit, int Nch, double max_distance,
                      Array<double, 2>& chromosomes) {
  clear_table(chromosomes);
  // f is the fraction of max_distance a pair must exceed for both rows to be kept. It drops
  // tenfold at each restart that follows a non-equal pair, so later passes accept closer rows.
  double f = 0.01;
  // Example with Nch 3 and Ntot 6: rows 1 and 2 far apart fill slots 1 and 2 (k = 3, i = 3). Rows
  // 3 and 4 close together fill slot 3 with row 3 alone (k = 4), and the scan stops.
  int i = 1, k = 1;
  for (int test = 1; test <= kPairTests; ++test) {
    if (i == Ntot) {  // the last row has no partner: it goes alone
      copy_row(population, i, chromosomes, k, nfit);
      return;
    }
    // For pair i, i + 1 of the sorted table, equal rows (d = 0) skip row i. Otherwise row i is
    // kept, its partner too when far enough apart and a slot is left, and the scan moves past
    // both.
    const double d = distance(population, i, population, i + 1, nfit);
    int next = i + 1;
    if (d != 0.0) {
      copy_row(population, i, chromosomes, k, nfit);
      if (d > f * max_distance) {
        if (k < Nch) copy_row(population, i + 1, chromosomes, k + 1, nfit);
        k += 2;
      } else {
        k += 1;
      }
      next = i + 2;
    }
    // Reaching row Ntot - 1 with slots still empty restarts the scan at row 2, so rows can be
    // taken again.
    if (next == Ntot - 1 && k < Nch) {
      next = 2;
      if (d != 0.0) f *= 0.1;
    }
    i = next;
    // Stops once all Nch slots are filled or the rows run out.
    if (k > Nch || i > Ntot) return;
  }
}

}  // namespace

// ------------------------------------------------------------ steps

int population_size(int nfit, int Nch) {
  if (Nch != 0) return Nch;
  // Examples: nfit 8 gives 24, nfit 50 gives 100, nfit 201 gives 100 through integer halving, and
  // nfit 3 gives 10.
  if (nfit >= 5 && nfit <= 10) return 3 * nfit;
  if (nfit >= 11 && nfit <= 100) return 2 * nfit;
  if (nfit >= 101) return nfit / 2;
  return 10;
}

// Counts rows of nfit + 1 doubles. Example with Nch 30 and nfit 10: 24 parents and 15 mutants give
// 60 + 72 + 15 = 147 breeding rows, 69 merged rows and 30 batch rows, each of 11 doubles.
MemoryRequest generation_tables_request(int Nch, int nfit) {
  const std::int64_t rows = Nch, parents = parent_count(Nch), mutants = mutant_count(Nch), columns = nfit + 1LL;
  MemoryRequest r;
  r.add({2 * rows + 3 * parents + mutants, columns}, sizeof(double));  // chromosomes .. mutant
  r.add({rows + parents + mutants, columns}, sizeof(double));          // the merged table
  r.add({rows, columns}, sizeof(double));                              // a batch: vectors and chi-squares
  return r;
}

// Both fractions truncate: Nch 2 gives 1 parent and 1 mutant, and Nch 30 gives 24 and 15.
int parent_count(int Nch) { return static_cast<int>(0.8 * static_cast<double>(Nch)); }
int mutant_count(int Nch) { return static_cast<int>(0.5 * static_cast<double>(Nch)); }

// Draws 0..20 pick Random, 21..40 Elite, 41..60 Tournament, 61..65 Inbreeding, and any higher draw
// picks Outbreeding.
Selection selection_for_draw(int r) {
  if (r <= 20) return Selection::Random;
  if (r <= 40) return Selection::Elite;
  if (r <= 60) return Selection::Tournament;
  if (r <= 65) return Selection::Inbreeding;
  return Selection::Outbreeding;
}

// Draws 0..20 pick Discrete, 21..40 Simple, and any higher draw picks Sbx.
Crossover crossover_for_draw(int r) {
  if (r <= 20) return Crossover::Discrete;
  if (r <= 40) return Crossover::Simple;
  return Crossover::Sbx;
}

void start_population(Array<double, 2>& chromosomes, int Nch, int nfit) {
  const GenVariables& G = genvariables;
  // Nch and nfit pass through single precision before the logarithms. Example with Nch 30 and nfit
  // 10: s is about 1.48 and z runs 0, 1, 0, 1, and so on. The second stratum's upper end, lower +
  // 2w, lies past upper and is clipped to it.
  const double s = std::log10(static_cast<double>(static_cast<float>(Nch))) /
                   std::log10(static_cast<double>(static_cast<float>(nfit)));
  double z = 0.0;
  for (int j = 1; j <= nfit; ++j) {
    const double lower = G.optimizedparameterlowlimit(j), upper = G.optimizedparameterupperlimit(j);
    const double w = (upper - lower) / s;
    for (int k = 1; k <= Nch; ++k) {
      chromosomes(k, j) = randomwithlimits(lower + z * w, std::min(upper, lower + (z + 1.0) * w));
      z = z + 1.0 <= s ? z + 1.0 : 0.0;
    }
  }
}

void replace_generation(const Array<double, 2>& population, int Ntot, int nfit, int Nch, double max_distance,
                        const Array<double, 2>& old_chromosomes, Array<double, 2>& chromosomes) {
  take_spread_rows(population, Ntot, nfit, Nch, max_distance, chromosomes);
  for (int k = 1; k <= Nch; ++k)
    if (all_zero(chromosomes, k, nfit)) copy_row(old_chromosomes, k, chromosomes, k, nfit);
}

void callgenalg(int maxiter, int nfit, int ma, int& Nch, int& Npar, int& Nmut, int& Ntot,
                Array<double, 2>& parameterset, Array<double, 2>& new_range_full, int plotflag,
                const std::string& xaxislabel, const std::string& yaxislabel, const std::string& zaxislabel) {
  GenVariables& G = genvariables;
  Variables& V = variables;
  // The requested size is kept for the refusal text, because Nch is overwritten with the size
  // actually used and handed back to the caller.
  const int requested = Nch;
  Nch = population_size(nfit, Nch);
  announce_population(Nch);
  GenerationTables t;
  allocate_or_stop(LoopTables::Chromosomes, [&] {
    // Every table the population sizes is checked at once, before the first.
    require_memory(generation_tables_request(Nch, nfit), population_input(requested, Nch, nfit),
                   "the generation tables of " + std::to_string(Nch) + " chromosomes with " + std::to_string(nfit) +
                       " genes each");
    t.chromosomes = chromosome_table(Nch, nfit);
    t.old_chromosomes = chromosome_table(Nch, nfit);
  });
  write_headers();
  // Parents and mutants are sized from the final Nch and returned through Npar and Nmut.
  Npar = parent_count(Nch);
  Nmut = mutant_count(Nch);
  allocate_or_stop(LoopTables::Parents, [&] {
    t.parent = chromosome_table(Npar, nfit);
    t.children = chromosome_table(Npar, nfit);
    t.children1 = chromosome_table(Npar, nfit);
    t.mutant = chromosome_table(Nmut, nfit);
  });

  // ran1 is called once with idum set to -1 before the limits are taken and any chromosome is
  // drawn; the deviate itself is not used.
  functioncalling.idum = -1;
  double deviate = 0.0;
  ran1(deviate, functioncalling.idum);
  take_limits(nfit);
  start_population(t.chromosomes, Nch, nfit);
  // The start population is evaluated and sorted so that row 1 is the best before the first
  // selection copies it into the parents.
  opfun_calc(nfit, Nch, t.chromosomes);
  sort_population(t.chromosomes, nfit, Nch);

  // The range analysis reports the current limits until the population has
  // contracted.
  Array<double, 2> new_range(nfit, 2);
  for (int j = 1; j <= nfit; ++j) {
    new_range(j, 1) = G.optimizedparameterlowlimit(j);
    new_range(j, 2) = G.optimizedparameterupperlimit(j);
  }
  std::vector<double> max_distance;  // entry g - 1: generation g
  G.num_iter = 1;
  double best = kEmptySite;
  Ntot = 0;
  // Later generations run while the best chi-square stays above chilim.
  while (best > G.chilim) {
    Ntot = breed_generation(t, nfit, Nch, Npar, Nmut);
    // The spread of the generation about to be replaced is recorded; it also scales the pair test
    // of its replacement.
    max_distance.push_back(all_distances(t.chromosomes, nfit, Nch));
    best = replace(t, nfit, Nch, Ntot, max_distance.back());
    // From generation 2 on, p is the contraction in percent against generation 1. A first spread
    // of 10 and a current one of 4 give p = 60, and analysis_ga receives new_range to update.
    if (G.num_iter >= 2) {
      const double p = 100.0 - 100.0 * max_distance.back() / max_distance.front();
      int flag = 0;
      analysis_ga(t.chromosomes, Nch, p, nfit, new_range, flag);
    }
    write_generation(G.num_iter, nfit);
    // The plot is drawn only for plotflag 0, and it is told whether this is the first generation.
    if (plotflag == 0) plotfitfunction(G.num_iter == 1, xaxislabel, yaxislabel, zaxislabel);
    ++G.num_iter;
    // maxiter 5 runs generations 1 to 5; maxiter 0 or less still runs one.
    if (G.num_iter > maxiter) break;
  }
  write_stop_lines();

  // From here only the filled best sites count: qualitylimit becomes their number before the
  // ranges and the report use it.
  V.qualitylimit = filled_sites(V.qualitylimit);
  fill_final_ranges(new_range, ma, V.qualitylimit, new_range_full);
  report_sites(nfit, ma, parameterset, new_range_full);
}

}  // namespace velor
