// Sorting routines of the framework: a heapsort of one array and a quicksort
// that carries a companion array along. The order of equal keys is part of
// the behaviour (the chi-square log sorter relies on it), so the algorithms are
// kept exactly as they are.
#pragma once

#include <vector>

namespace velor {

// Heapsort of ra(1..n) ascending. Arrays are passed as pointers to the first
// element; n < 2 leaves them unchanged.
void sort_nr(int n, double* ra);
void sort(int n, double* ra);
inline void sort(std::vector<double>& v) { sort(static_cast<int>(v.size()), v.data()); }

// Quicksort (with straight insertion for short parts) of arr ascending, brr
// carried along with the same permutation.
void sort2_nr(int n, double* arr, double* brr);
void sort2(int n, double* arr, double* brr);

// The module's max-heap toolbox, kept for callers that want a plain heap sort.
void vertausche(double* a, int n, int i, int j);
void versickere(double* a, int n, int i);
void versickere2(double* a, double* b, int n, int i);
void ueberfuehreinheap(double* a, int n);
void ueberfuehreinheap2(double* a, double* b, int n);
void sort_nonr(int n, double* a);
void sort2_nonr(int n, double* a, double* b);

}  // namespace velor
