/*
 * Sorts double arrays into ascending order in place, and every routine treats the pointer it gets
 * as elements 1 to n. sort_nr is a heapsort. sort2_nr is a quicksort that uses straight insertion
 * for short parts and repeats every move on a companion array. Quicksort parts still to be sorted
 * wait on a fixed stack, and overflowing that stack ends the program. The max-heap helpers build a
 * heap and sift elements down it; sort_nonr and sort2_nonr run a second heapsort with them.
 */
#include "framework/sorting.h"

#include <utility>

#include "support/messages.h"
#include "support/text.h"

namespace velor {

// Arrays are 1-based in the algorithms below: a[i - 1] is element i.

void sort_nr(int n, double* ra) {
  if (n < 2) return;
  // Moving the pointer back by one lets r[1] name the first element, so the children of node i are
  // r[2i] and r[2i+1].
  double* r = ra - 1;
  // While l > 1, each pass sifts r[l] down to build the heap. After that, each pass moves the
  // maximum r[1] to r[ir] and shrinks ir.
  int l = n / 2 + 1;
  int ir = n;
  while (true) {
    double rra;
    if (l > 1) {
      --l;
      rra = r[l];
    } else {
      rra = r[ir];
      r[ir] = r[1];
      --ir;
      // When only one element is left, it is the smallest and goes to r[1].
      if (ir == 1) {
        r[1] = rra;
        return;
      }
    }
    int i = l;
    int j = l + l;
    while (j <= ir) {
      if (j < ir && r[j] < r[j + 1]) ++j;
      if (rra < r[j]) {
        r[i] = r[j];
        i = j;
        j = j + j;
      } else {
        j = ir + 1;
      }
    }
    r[i] = rra;
  }
}

void sort(int n, double* ra) { sort_nr(n, ra); }

namespace {
constexpr int kStack = 50;

// Writes the error block to the log, then to standard output through fatal, which does not return.
[[noreturn]] void nstack_too_small() {
  // The log gets the framed block, standard output its own copy.
  write_block({"", indent(11, "Error in subroutine sort2_NR:"), indent(13, "NSTACK too small!"), "",
               indent(11, "Program aborted!")},
              {Channel::Log});
  fatal({" ", indent(11, "Error in subroutine sort2_NR:"), indent(13, "NSTACK too small!"), " "},
        {Channel::StdOut}, indent(11, "Program aborted!"));
}
}  // namespace

void sort2_nr(int n, double* arr_in, double* brr_in) {
  double* arr = arr_in - 1;
  double* brr = brr_in - 1;
  int istack[kStack + 1];
  int jstack = 0;
  int l = 1;
  int ir = n;
  while (true) {
    // A part of at most seven elements is finished by insertion, and then the next part is popped
    // from the stack; an empty stack means the sort is done.
    if (ir - l < 7) {
      for (int j = l + 1; j <= ir; ++j) {
        const double a = arr[j];
        const double b = brr[j];
        int i = j - 1;
        for (; i >= l; --i) {
          // Stopping at <= keeps equal keys of such a part in their input order.
          if (arr[i] <= a) break;
          arr[i + 1] = arr[i];
          brr[i + 1] = brr[i];
        }
        arr[i + 1] = a;
        brr[i + 1] = b;
      }
      if (jstack == 0) return;
      ir = istack[jstack];
      l = istack[jstack - 1];
      jstack -= 2;
    } else {
      // Moving the middle element to l + 1 and then ordering arr[l], arr[l+1] and arr[ir] makes
      // arr[l+1] the median pivot and gives the scans sentinels at both ends. For 5, 1, 3 at l, k
      // and ir, this ends as 1, 3, 5 at l, l+1 and ir, with pivot 3.
      const int k = (l + ir) / 2;
      std::swap(arr[k], arr[l + 1]);
      std::swap(brr[k], brr[l + 1]);
      if (arr[l] > arr[ir]) {
        std::swap(arr[l], arr[ir]);
        std::swap(brr[l], brr[ir]);
      }
      if (arr[l + 1] > arr[ir]) {
        std::swap(arr[l + 1], arr[ir]);
        std::swap(brr[l + 1], brr[ir]);
      }
      if (arr[l] > arr[l + 1]) {
        std::swap(arr[l], arr[l + 1]);
        std::swap(brr[l], brr[l + 1]);
      }
      int i = l + 1;
      int j = ir;
      const double a = arr[l + 1];
      const double b = brr[l + 1];
      while (true) {
        do ++i; while (arr[i] < a);
        do --j; while (arr[j] > a);
        if (j < i) break;
        std::swap(arr[i], arr[j]);
        std::swap(brr[i], brr[j]);
      }
      arr[l + 1] = arr[j];
      arr[j] = a;
      brr[l + 1] = brr[j];
      brr[j] = b;
      jstack += 2;
      if (jstack > kStack) nstack_too_small();
      // Pushes the larger part and sorts the smaller part next.
      if (ir - i + 1 >= j - l) {
        istack[jstack] = ir;
        istack[jstack - 1] = i;
        ir = j - 1;
      } else {
        istack[jstack] = j - 1;
        istack[jstack - 1] = l;
        l = i;
      }
    }
  }
}

void sort2(int n, double* arr, double* brr) { sort2_nr(n, arr, brr); }

void vertausche(double* a, int /*n*/, int i, int j) { std::swap(a[i - 1], a[j - 1]); }

// Sifts element i down the max-heap a[1..n]. With 0-based storage, a[j] is child 2i + 1. The loop
// ends once i has no child.
void versickere(double* a, int n, int i) {
  while (i <= n / 2) {
    int j = 2 * i;
    if (j < n && a[j] > a[j - 1]) ++j;
    if (a[j - 1] > a[i - 1]) {
      std::swap(a[i - 1], a[j - 1]);
      i = j;
    } else {
      return;
    }
  }
}

void versickere2(double* a, double* b, int n, int i) {
  while (i <= n / 2) {
    int j = 2 * i;
    if (j < n && a[j] > a[j - 1]) ++j;
    if (a[j - 1] > a[i - 1]) {
      std::swap(a[i - 1], a[j - 1]);
      std::swap(b[i - 1], b[j - 1]);
      i = j;
    } else {
      return;
    }
  }
}

void ueberfuehreinheap(double* a, int n) {
  if (n < 2) return;
  for (int i = n / 2; i >= 1; --i) versickere(a, n, i);
}

void ueberfuehreinheap2(double* a, double* b, int n) {
  if (n < 2) return;
  for (int i = n / 2; i >= 1; --i) versickere2(a, b, n, i);
}

void sort_nonr(int n, double* a) {
  if (n <= 0) return;
  ueberfuehreinheap(a, n);
  // Each pass moves the heap maximum to position k and rebuilds the heap over the first k - 1
  // elements.
  for (int k = n; k >= 1; --k) {
    std::swap(a[0], a[k - 1]);
    versickere(a, k - 1, 1);
  }
}

void sort2_nonr(int n, double* a, double* b) {
  if (n <= 0) return;
  ueberfuehreinheap2(a, b, n);
  for (int k = n; k >= 1; --k) {
    std::swap(a[0], a[k - 1]);
    std::swap(b[0], b[k - 1]);
    versickere2(a, b, k - 1, 1);
  }
}

}  // namespace velor
