// Three-rank probe of the MPI helpers: commands, broadcasts of every kind, and
// results sent back in rank order.
#include <mpi.h>

#include <cstdio>

#include "support/array.h"
#include "support/mpi_util.h"

using namespace velor;

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const int rank = mpi::world_rank(), size = mpi::world_size();
  int ok = 1;
  // Rank 0 sends 2 + r to each rank r, and that rank checks it received its own number. This works
  // for any rank count.
  if (rank == 0)
    for (int r = 1; r < size; ++r) mpi::send_command(2 + r, r);
  else
    ok &= mpi::wait_command() == 2 + rank;

  double x = rank == 0 ? 2.5 : 0;
  std::string s = rank == 0 ? "abc def" : "";
  std::vector<std::string> names = rank == 0 ? std::vector<std::string>{"a", "", "ccc"} : std::vector<std::string>{};
  Array<double, 2> a;
  Array<int, 1> never;
  Array<std::string, 1> texts;
  if (rank == 0) {
    // Dim{0, 2} gives rows 0 to 2 with 3 columns. The storage is filled 0 to 8, so after the
    // broadcast a(2, 3) == 8.0 is the last element, and lbound(1) == 0 shows the bounds arrive
    // too.
    a.allocate(Dim{0, 2}, 3);
    for (size_t i = 0; i < a.size(); ++i) a.data()[i] = static_cast<double>(i);
    texts.allocate(2);
    texts(1) = "x";
    texts(2) = "yz";
  }
  mpi::bcast(x);
  mpi::bcast(s);
  mpi::bcast(names);
  mpi::bcast(a);
  mpi::bcast(never);
  mpi::bcast(texts);
  ok &= x == 2.5 && s == "abc def" && names.size() == 3 && names[2] == "ccc";
  ok &= a.allocated() && a.lbound(1) == 0 && a(2, 3) == 8.0 && !never.allocated();
  ok &= texts.allocated() && texts(2) == "yz";

  // Rank 0 expects 10 r + 1 from rank r, which catches both a value from the wrong rank and a
  // failed check on that rank.
  double mine = 10.0 * rank + ok;
  if (rank == 0) {
    int all = ok;
    for (int r = 1; r < size; ++r) {
      double v = 0;
      mpi::recv_doubles(&v, 1, r);
      all &= v == 10.0 * r + 1;
    }
    if (all) std::printf("mpi_util_probe: ok on %d ranks\n", size);
  } else {
    mpi::send_doubles(&mine, 1, 0);
  }
  MPI_Finalize();
  return ok ? 0 : 1;
}
