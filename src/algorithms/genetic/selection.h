// Selection and breeding operators of the genetic algorithm: they fill the
// parent table of a generation from the current table, sorted by ascending
// chi-square, and measure how far apart chromosomes lie.
//
// A random row among n is the integer part of randomwithlimits(1, n): the
// deviates lie in [0, 1), so rows 1..n-1 come up and row n, the worst of a
// sorted table, never does (n = 1 gives row 1).
#pragma once

#include "support/array.h"

namespace velor {

// A random row or gene index among n (1..n-1, 1 for n = 1).
int random_index(int n);

// Squared distance of two rows over genes 1..nfit (the chi-square does not count).
double distance(const Array<double, 2>& t1, int row1, const Array<double, 2>& t2, int row2, int nfit);

// Largest squared distance of two different rows among rows 1..Nch; 0 for one row.
double all_distances(const Array<double, 2>& chromosomes, int nfit, int Nch);

void random_selection(const Array<double, 2>& chromosomes, int nfit, int Nch, int Npar, Array<double, 2>& parent1);
// The Npar best rows; Npar above Nch stops the program.
void elit_selection(const Array<double, 2>& chromosomes, int nfit, int Nch, int Npar, Array<double, 2>& parent1);
// Of two drawn rows the one with the smaller chi-square; a tie goes to the second draw.
void tournament_selection(const Array<double, 2>& chromosomes, int nfit, int Nch, int Npar,
                          Array<double, 2>& parent1);
// Parents in pairs: of three drawn rows the pair strictly nearest together
// (inbreeding) or farthest apart (outbreeding). Without a strict extreme the
// rows are drawn again; after this many draws without one, the first two rows
// of the last draw are taken, so equal genes cannot hold the loop forever.
inline constexpr int kBreedingDraws = 100;
void inbreeding(const Array<double, 2>& chromosomes, int nfit, int Nch, int Npar, Array<double, 2>& parent1);
void outbreeding(const Array<double, 2>& chromosomes, int nfit, int Nch, int Npar, Array<double, 2>& parent1);

}  // namespace velor
