/*
 * Runs the hive of the bees search: the initial hive is placed and evaluated, then each step picks
 * best and selected sites from the sorted hive, moves recruits around them, sends the remaining
 * bees off as scouts, and re-sorts. All state lives in the shared beevariables, where a bee's
 * fitness is minmaxtrans minus its chi-square, so a lower chi-square is fitter. initalizehive must
 * run before nextstep, because it allocates the site tables, hiverange and bestposition and leaves
 * bee 1 as the fittest. In batch mode the moves return 0 and the moved bees are evaluated together
 * afterwards; otherwise each move is evaluated at once.
 */
#include "algorithms/bees/hive.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "algorithms/bees/beevariables.h"
#include "algorithms/driver_frame.h"
#include "algorithms/iteration_report.h"
#include "framework/random.h"
#include "framework/variables.h"
#include "support/format.h"
#include "support/messages.h"
#include "support/text.h"

namespace velor {

namespace {

// Two values closer than this count as the same site.
constexpr double kSiteTolerance = 1e-8;
// The allocation status shown when an array cannot be had.
constexpr int kAllocStatus = 1;

// Batch mode means parallelizationflag above 1; go_to and gotorandom then return 0 and the
// caller's evaluate_bees call sets the real fitness.
bool batch_mode() { return variables.parallelizationflag > 1; }

void show_progress(const std::string& text) {
  // The carriage returns make the text overwrite the current line and put the cursor back at its
  // start, so the next progress text or clearing replaces it.
  if (variables.printflag) out_stream() << '\r' << std::string(11, ' ') << text << '\r' << std::flush;
}

// `why`, when not empty, is the size check's sentence naming the input that
// sized the arrays; it follows the "Can not allocate" line.
[[noreturn]] void hive_allocation_failure(const std::string& routine, const std::string& arrays,
                                          const std::string& why) {
  Block text{"Error in subroutine " + routine + ":"};
  add_allocation_lines(text, 2, "Can not allocate variables " + arrays + " etc.", why);
  // The status is always kAllocStatus, shown four wide.
  text.insert(text.end(), {" ", "alloc_status = " + fmt_i(kAllocStatus, 4), " "});
  Block log{" "};
  // The same block goes to the log, ending with the abort line, and, with its own leading blank,
  // to the screen through fatal, which does not come back.
  log.insert(log.end(), text.begin(), text.end());
  log.push_back("Program aborted!");
  write_block(log, {Channel::Log});
  Block screen{" "};
  screen.insert(screen.end(), text.begin(), text.end());
  fatal(screen, kOut, " Program aborted!");
}

// A batch whose result vector cannot be had ends the run: its bees would
// otherwise keep a fitness that no evaluation gave them.
[[noreturn]] void result_vector_failure(const std::string& routine, const std::string& why) {
  Block text{" ", indent(1, "Error in subroutine " + routine + "!"),
             indent(3, "Can not allocate variable chi2ValuesVector!")};
  if (!why.empty()) text.push_back(indent(3, why));
  text.insert(text.end(), {" ", indent(3, "Please restart the program!")});
  fatal(text, kLogAndOut, " Program aborted!");
}

// Evaluates the given bees at their positions in one call and sets their
// fitness; the progress text shows on the screen meanwhile.
void evaluate_bees(const std::vector<int>& bees, int nfit, const std::string& routine, const std::string& progress) {
  BeeVariables& B = beevariables;
  // Row v of the batch is bee bees[v-1], so the order of `bees` fixes which chi-square lands on
  // which bee.
  const int nvec = static_cast<int>(bees.size());
  Array<double, 2> vectors;
  Array<double, 1> chi2;
  try {
    vectors.allocate(nvec, nfit);
    chi2.allocate(nvec);
  } catch (const std::exception& e) {  // bad_alloc, or extents beyond the address space
    result_vector_failure(routine, refusal_line(e));
  }
  for (int v = 1; v <= nvec; ++v)
    for (int p = 1; p <= nfit; ++p) vectors(v, p) = B.floatbee_position(bees[v - 1], p);
  clear_progress_line();
  show_progress(progress);
  evaluate_vectors(B.ia, B.a, nvec, nfit, vectors, chi2);
  // Fitness is minmaxtrans minus chi-square: with minmaxtrans 100 and chi-square 3.5, the bee's
  // fitness is 96.5.
  for (int v = 1; v <= nvec; ++v) B.floatbee_fitness(bees[v - 1]) = B.minmaxtrans - chi2(v);
  clear_progress_line();
}

// Inclusive range; first > last gives an empty list.
std::vector<int> bee_range(int first, int last) {
  std::vector<int> bees;
  for (int k = first; k <= last; ++k) bees.push_back(k);
  return bees;
}

void take_bee(Array<double, 1>& fitness, Array<double, 2>& positions, int slot, int bee, int nfit) {
  const BeeVariables& B = beevariables;
  fitness(slot) = B.floatbee_fitness(bee);
  for (int p = 1; p <= nfit; ++p) positions(slot, p) = B.floatbee_position(bee, p);
}

void place_bee(int bee, const Array<double, 1>& position, int nfit) {
  for (int p = 1; p <= nfit; ++p) beevariables.floatbee_position(bee, p) = position(p);
}

// A copy, so sendbees can move it along without changing the site table.
Array<double, 1> site_row(const Array<double, 2>& positions, int s, int nfit) {
  Array<double, 1> row(nfit);
  for (int p = 1; p <= nfit; ++p) row(p) = positions(s, p);
  return row;
}

// Whether bee k sits on one of the `slots` sites of the table (filled or not).
bool on_listed_site(int k, int nfit, int slots, const Array<double, 1>& fitness, const Array<double, 2>& positions) {
  const BeeVariables& B = beevariables;
  for (int s = 1; s <= slots; ++s) {
    // Fitness is compared first, and the position loop stops at the first coordinate that differs
    // by 1e-8 or more.
    bool same = std::fabs(B.floatbee_fitness(k) - fitness(s)) < kSiteTolerance;
    for (int p = 1; p <= nfit && same; ++p)
      same = std::fabs(positions(s, p) - B.floatbee_position(k, p)) < kSiteTolerance;
    if (same) return true;
  }
  return false;
}

bool is_site(int k, int nfit) {
  const BeeVariables& B = beevariables;
  // All table slots are checked, not just the found ones, so a bee matching a zeroed empty slot
  // also counts as a site.
  return on_listed_site(k, nfit, B.bestsitescount, B.bestsites, B.bestsitesposition) ||
         on_listed_site(k, nfit, B.selsitescount, B.selsites, B.selsitesposition);
}

double clamp_to_box(double v, int p) {
  const BeeVariables& B = beevariables;
  // The low limit is applied first, so if a low limit exceeded its upper one, the upper would win.
  // With limits [0, 2], 2.7 becomes 2.
  if (v < B.optimizedparameterlowlimit(p)) v = B.optimizedparameterlowlimit(p);
  if (v > B.optimizedparameterupperlimit(p)) v = B.optimizedparameterupperlimit(p);
  return v;
}

double fitness_of_new_place(int nfit, const Array<double, 1>& position) {
  return batch_mode() ? 0.0 : calcfitness(nfit, position);
}

// Best sites among bees 1..Q: the fittest bee, then every bee of another
// patch up to bee Q. Returns the number of sites found and the bee at which
// the scan left (0 when it ran to the end of the hive).
int choose_best_sites(int nfit, int numberbees, int& left_at) {
  BeeVariables& B = beevariables;
  B.bestsites.fill(0.0);
  B.bestsitesposition.fill(0.0);
  B.bestsites(1) = B.bestfitness;
  for (int p = 1; p <= nfit; ++p) B.bestsitesposition(1, p) = B.bestposition(p);
  int found = 1;
  left_at = 0;
  // Only bees 2..bestsitescount can become best sites. Example with bestsitescount 3: bee 2
  // qualifies as site 2, bee 3 is inside a patch, bee 4 qualifies, so left_at = 4 and found = 2.
  for (int k = 2; k <= numberbees; ++k) {
    if (!otherpatch(k, nfit, found, B.bestsitesposition, B.hiverange)) continue;
    if (k > B.bestsitescount) {
      left_at = k;
      break;
    }
    take_bee(B.bestsites, B.bestsitesposition, ++found, k, nfit);
  }
  return found;
}

// Selected sites from bee `first` on: bees outside the patches of the best
// and of the sites selected so far. Returns their number.
int choose_selected_sites(int nfit, int numberbees, int first, int bestfound) {
  BeeVariables& B = beevariables;
  B.selsites.fill(0.0);
  B.selsitesposition.fill(0.0);
  int found = 0;
  // left_at 0 means no bee beyond the best-site range qualified, so there are no selected sites.
  if (first < 1) return 0;
  // With no selected site found yet, otherpatch with count 0 is true, so the first candidate only
  // has to lie outside a best-site patch.
  for (int k = first; k <= numberbees && found < B.selsitescount; ++k)
    if (otherpatch(k, nfit, bestfound, B.bestsitesposition, B.hiverange) &&
        otherpatch(k, nfit, found, B.selsitesposition, B.hiverange))
      take_bee(B.selsites, B.selsitesposition, ++found, k, nfit);
  return found;
}

// Recruits for every slot of a site table; returns the next bee index.
int recruit(int nfit, int numberbees, int n, int slots, int count, const Array<double, 1>& fitness,
            const Array<double, 2>& positions) {
  // All `slots` capacity rows are served, filled or not, each with `count` bees; n carries on from
  // one site to the next.
  for (int s = 1; s <= slots; ++s) {
    Array<double, 1> position = site_row(positions, s, nfit);
    double f = fitness(s);
    n = sendbees(nfit, numberbees, n, count, position, f);
  }
  return n;
}

void send_scouts(int nfit, int numberbees, int first) {
  BeeVariables& B = beevariables;
  Array<double, 1> position(nfit);
  for (int k = first; k <= numberbees; ++k) {
    const double f = gotorandom(position, nfit);
    place_bee(k, position, nfit);
    // In single mode gotorandom has already evaluated the place; in batch mode the whole range is
    // evaluated below.
    if (!batch_mode()) B.floatbee_fitness(k) = f;
  }
  if (batch_mode() && first <= numberbees)
    evaluate_bees(bee_range(first, numberbees), nfit, "nextstep",
                  "Determine fitnesses for new positions ..                       ");
}

}  // namespace

MemoryRequest hive_request(int numberbees, int nfit) {
  const std::int64_t n = numberbees;
  // Two copies of n bees of nfit + 1 doubles (fitness and position), plus n ints. With n = 100 and
  // nfit = 4 that is 2·100·5·8 = 8000 bytes plus 100 ints.
  MemoryRequest r({2, n, nfit + 1LL}, sizeof(double));
  r.add({n}, sizeof(int));
  return r;
}

void initalizefloatbee(int nfit, int numberbees) {
  BeeVariables& B = beevariables;
  try {
    const std::string bees = std::to_string(numberbees);
    // The size check comes before either allocation, so a hive too big is refused before anything
    // is allocated.
    require_memory(hive_request(numberbees, nfit),
                   B.hiveinput.empty() ? "The number of bees (" + bees + ")" : B.hiveinput,
                   "a hive of " + bees + " bees with " + std::to_string(nfit) +
                       " free values each, and a batch of all of them");
    B.floatbee_fitness.allocate(numberbees);
    B.floatbee_position.allocate(numberbees, nfit);
  } catch (const std::exception& e) {  // bad_alloc, or extents beyond the address space
    hive_allocation_failure("InitalizeFloatbee", "floatbee_fitness", refusal_line(e));
  }
}

void initializeloglikebee(int nfit, int numberbees) {
  BeeVariables& B = beevariables;
  initalizefloatbee(nfit, numberbees);
  for (int k = 1; k <= numberbees; ++k)
    for (int p = 1; p <= nfit; ++p)
      B.floatbee_position(k, p) = randomwithlimits(B.optimizedparameterlowlimit(p), B.optimizedparameterupperlimit(p));
  // One evaluation call for the whole hive, whether or not batch mode is on.
  evaluate_bees(bee_range(1, numberbees), nfit, "InitializeLoglikebee",
                "Initialize Loglike bees ..                      ");
}

void initalizehive(int numberbees, int nfit) {
  BeeVariables& B = beevariables;
  try {
    const std::int64_t sites = std::int64_t{B.bestsitescount} + B.selsitescount;
    // Site rows of nfit + 1 doubles, plus 2 × nfit doubles for hiverange and bestposition.
    require_memory(MemoryRequest({sites, nfit + 1LL}, sizeof(double)).add({2, nfit}, sizeof(double)),
                   "The result-set count (command-line value 7 = " + std::to_string(B.bestsitescount) + ")",
                   std::to_string(B.bestsitescount) + " best and " + std::to_string(B.selsitescount) +
                       " selected sites with " + std::to_string(nfit) + " free values each");
    B.bestsites.allocate(B.bestsitescount);
    B.bestsitesposition.allocate(B.bestsitescount, nfit);
    B.selsites.allocate(B.selsitescount);
    B.selsitesposition.allocate(B.selsitescount, nfit);
    B.hiverange.allocate(nfit);
    B.bestposition.allocate(nfit);
  } catch (const std::exception& e) {  // bad_alloc, or extents beyond the address space
    hive_allocation_failure("InitalizeHive", "bestsites", refusal_line(e));
  }
  // Every patch half-width starts at 1.0.
  B.hiverange.fill(1.0);
  initializeloglikebee(nfit, numberbees);
  // The fittest bee must be recorded before sorting, and before nextstep, whose first best site is
  // bestposition.
  find_fittest_bee(numberbees, nfit);
  sort_floatbee(numberbees, nfit);
}

void nextstep(int nfit, int numberbees) {
  const BeeVariables& B = beevariables;
  int left_at = 0;
  const int bestfound = choose_best_sites(nfit, numberbees, left_at);
  const int selected = choose_selected_sites(nfit, numberbees, left_at, bestfound);
  // Example: bestsitescount 2 and bestbeecount 6 serve bees 1..12 and return 13. Bees that are
  // themselves sites (bee 1 at least) are left in place.
  int n = recruit(nfit, numberbees, 1, B.bestsitescount, B.bestbeecount, B.bestsites, B.bestsitesposition);
  if (selected > 0)  // the bee at n keeps its place in this iteration
    n = recruit(nfit, numberbees, n + 1, B.selsitescount, B.selectedbeecount, B.selsites, B.selsitesposition);
  // If there are selected sites, scouts start where their recruits stopped; otherwise they start
  // at 13 in the example.
  send_scouts(nfit, numberbees, n);
  find_fittest_bee(numberbees, nfit);
  sort_floatbee(numberbees, nfit);
}

int sendbees(int nfit, int numberbees, int start, int count, Array<double, 1>& positionvector, double& fitness) {
  BeeVariables& B = beevariables;
  std::vector<int> gathered;
  int k = start;
  for (int m = 1; m <= count; ++m) {
    // The check uses k >= numberbees, so the loop stops one bee short of the end. k then stays at
    // numberbees, and send_scouts still moves that bee.
    if (k >= numberbees) break;  // the last bee is left to the scouts
    if (!is_site(k, nfit)) {
      // Each recruit starts from where the previous one landed, and `fitness` ends as the last
      // recruit's value.
      fitness = go_to(nfit, positionvector, B.hiverange);
      place_bee(k, positionvector, nfit);
      B.floatbee_fitness(k) = fitness;
      // In batch mode go_to's 0 is stored first and replaced by the evaluation after the loop.
      if (batch_mode()) gathered.push_back(k);
    }
    ++k;
  }
  if (!gathered.empty())
    evaluate_bees(gathered, nfit, "sendbees",
                  "Determine fitnesses for the modified bestsite position ..                       ");
  return k;
}

bool otherpatch(int bee, int nfit, int count, const Array<double, 2>& sitespositions,
                const Array<double, 1>& range_list) {
  if (count < 1) return true;
  const BeeVariables& B = beevariables;
  for (int s = 1; s <= count; ++s)
    for (int p = 1; p <= nfit; ++p)
      if (range_list(p) < std::fabs(B.floatbee_position(bee, p) - sitespositions(s, p))) return true;
  return false;
}

double go_to(int nfit, Array<double, 1>& position, const Array<double, 1>& range_list) {
  for (int p = 1; p <= nfit; ++p)
    position(p) = clamp_to_box(position(p) + randomwithlimits(-range_list(p), range_list(p)), p);
  return fitness_of_new_place(nfit, position);
}

double gotorandom(Array<double, 1>& positionvector, int nfit) {
  const BeeVariables& B = beevariables;
  positionvector.fill(0.0);
  for (int p = 1; p <= nfit; ++p)
    positionvector(p) = randomwithlimits(B.optimizedparameterlowlimit(p), B.optimizedparameterupperlimit(p));
  return fitness_of_new_place(nfit, positionvector);
}

double calcfitness(int nfit, const Array<double, 1>& position) {
  BeeVariables& B = beevariables;
  Array<double, 2> vector(1, nfit);
  // The position is clamped again, so the model never sees a place outside the box even if the
  // caller passed one.
  for (int p = 1; p <= nfit; ++p) vector(1, p) = clamp_to_box(position(p), p);
  Array<double, 1> chi2(1);
  evaluate_vectors(B.ia, B.a, 1, nfit, vector, chi2);
  return B.minmaxtrans - chi2(1);
}

void find_fittest_bee(int numberbees, int nfit) {
  BeeVariables& B = beevariables;
  // The start is -1e99. Since the test is a strict "greater", a not-a-number fitness never wins.
  // If no bee beats -1e99, bestposition keeps its previous values.
  B.bestfitness = -1e99;
  for (int k = 1; k <= numberbees; ++k) {
    if (!(B.floatbee_fitness(k) > B.bestfitness)) continue;
    B.bestfitness = B.floatbee_fitness(k);
    for (int p = 1; p <= nfit; ++p) B.bestposition(p) = B.floatbee_position(k, p);
  }
}

void sort_floatbee(int numberbees, int nfit) {
  BeeVariables& B = beevariables;
  // Ascending chi-square; a value that is not a number goes last.
  auto chi2 = [&B](int k) {
    const double c = B.minmaxtrans - B.floatbee_fitness(k);
    return std::isnan(c) ? std::numeric_limits<double>::infinity() : c;
  };
  std::vector<int> order = bee_range(1, numberbees);
  // Ascending chi-square is descending fitness, and stable_sort keeps the order of equal bees.
  std::stable_sort(order.begin(), order.end(), [&chi2](int l, int r) { return chi2(l) < chi2(r); });
  // These copies are needed because the permutation writes back into the same arrays it reads
  // from.
  const Array<double, 1> fitness = B.floatbee_fitness;
  const Array<double, 2> positions = B.floatbee_position;
  for (int r = 1; r <= numberbees; ++r) {
    const int k = order[static_cast<size_t>(r - 1)];
    B.floatbee_fitness(r) = fitness(k);
    for (int p = 1; p <= nfit; ++p) B.floatbee_position(r, p) = positions(k, p);
  }
}

}  // namespace velor
