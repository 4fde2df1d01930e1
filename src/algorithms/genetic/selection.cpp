/*
 * Fills a parent table from a chromosome table sorted by ascending chi-square, by random, elite,
 * tournament or distance-based pair selection, with every row drawn through random_index.
 * Distances are squared Euclidean over the genes only. The two breeding operators share breed,
 * which draws three rows, compares their three pairwise distances and takes the strictly nearest
 * or farthest pair, redrawing until one is found or kBreedingDraws is reached.
 */
#include "algorithms/genetic/selection.h"

#include "algorithms/genetic/genvariables.h"
#include "framework/random.h"
#include "support/format.h"
#include "support/messages.h"

namespace velor {

namespace {

// Which of the three distances of a draw decides.
enum class Extreme { Nearest, Farthest };

// True only when d is strictly beyond both others; a tie with the extreme fails, so breed moves on
// to the next comparison or redraws.
bool strictly_beyond(double d, double other1, double other2, Extreme e) {
  return e == Extreme::Farthest ? d > other1 && d > other2 : d < other1 && d < other2;
}

// Parents i and i + 1 from pairs of three drawn rows.
void breed(const Array<double, 2>& chromosomes, int nfit, int Nch, int Npar, Array<double, 2>& parent1,
           Extreme extreme) {
  // With fewer than two parents no pair fits and nothing is written; for an odd Npar such as 5 the
  // pairs fill rows 1 to 4 and row 5 stays unwritten.
  if (Npar <= 1) return;
  int i = 1, draws = 0;
  while (i < Npar) {
    const int r1 = random_index(Nch), r2 = random_index(Nch), r3 = random_index(Nch);
    ++draws;
    const double d12 = distance(chromosomes, r1, chromosomes, r2, nfit);
    const double d23 = distance(chromosomes, r2, chromosomes, r3, nfit);
    const double d31 = distance(chromosomes, r3, chromosomes, r1, nfit);
    int first = 0, second = 0;
    if (strictly_beyond(d12, d23, d31, extreme)) {
      first = r1, second = r2;
    } else if (strictly_beyond(d23, d12, d31, extreme)) {
      first = r2, second = r3;
    } else if (strictly_beyond(d31, d23, d12, extreme)) {
      first = r3, second = r1;
    } else if (draws >= kBreedingDraws) {
      first = r1, second = r2;
    } else {
      // continue keeps i and the draw count, so the same pair slot is drawn again.
      continue;
    }
    copy_row(chromosomes, first, parent1, i, nfit);
    copy_row(chromosomes, second, parent1, i + 1, nfit);
    i += 2;
    // The draw count restarts for each pair.
    draws = 0;
  }
}

}  // namespace

int random_index(int n) { return static_cast<int>(randomwithlimits(1.0, static_cast<float>(n))); }

double distance(const Array<double, 2>& t1, int row1, const Array<double, 2>& t2, int row2, int nfit) {
  double d = 0.0;
  for (int j = 1; j <= nfit; ++j) d += (t1(row1, j) - t2(row2, j)) * (t1(row1, j) - t2(row2, j));
  return d;
}

double all_distances(const Array<double, 2>& chromosomes, int nfit, int Nch) {
  double maximum = 0.0;
  for (int i = 1; i <= Nch; ++i)
    for (int j = 1; j <= Nch; ++j) {
      // Each pair is visited twice, as (i, j) and (j, i), which leaves the maximum unchanged.
      if (i == j) continue;
      const double d = distance(chromosomes, i, chromosomes, j, nfit);
      if (d > maximum) maximum = d;
    }
  return maximum;
}

void random_selection(const Array<double, 2>& chromosomes, int nfit, int Nch, int Npar, Array<double, 2>& parent1) {
  for (int i = 1; i <= Npar; ++i) copy_row(chromosomes, random_index(Nch), parent1, i, nfit);
}

void elit_selection(const Array<double, 2>& chromosomes, int nfit, int Nch, int Npar, Array<double, 2>& parent1) {
  if (Npar > Nch)
    fatal({" Error in subroutine Elit_selection:",
           "   The upper bound of array parent1 (Npar) is larger than the upper bound", "   of the array chromosomes (Nch)!",
           " ", "   Npar = " + list_item(Npar), "   Nch = " + list_item(Nch), " "},
          kOut, "Program stopped!");
  for (int i = 1; i <= Npar; ++i) copy_row(chromosomes, i, parent1, i, nfit);
}

void tournament_selection(const Array<double, 2>& chromosomes, int nfit, int Nch, int Npar,
                          Array<double, 2>& parent1) {
  for (int i = 1; i <= Npar; ++i) {
    const int a = random_index(Nch);
    const int b = random_index(Nch);
    // The rows are drawn independently, so a and b can coincide and one row can fill several
    // parent slots.
    copy_row(chromosomes, chromosomes(b, nfit + 1) > chromosomes(a, nfit + 1) ? a : b, parent1, i, nfit);
  }
}

void inbreeding(const Array<double, 2>& chromosomes, int nfit, int Nch, int Npar, Array<double, 2>& parent1) {
  breed(chromosomes, nfit, Nch, Npar, parent1, Extreme::Nearest);
}

void outbreeding(const Array<double, 2>& chromosomes, int nfit, int Nch, int Npar, Array<double, 2>& parent1) {
  breed(chromosomes, nfit, Nch, Npar, parent1, Extreme::Farthest);
}

}  // namespace velor
