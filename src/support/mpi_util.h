// MPI helpers for the worker protocol.
//
// Commands are single integers sent point to point with tag 0 on the world
// communicator. State and batches travel by broadcast from rank 0, each
// followed by a barrier. Sizes are computed in size_t and large payloads are
// sent in chunks below the 32-bit count limit.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "support/array.h"

namespace velor::mpi {

bool running();     // initialised and not finalised
int world_rank();   // 0 when MPI is not running
int world_size();   // 1 when MPI is not running

void barrier();
void send_command(int command, int dest);
// Waits for one command from `source`: a non-blocking receive polled by a test
// call with a short sleep between polls (no hot spin).
int wait_command(int source = 0);

void send_doubles(const double* p, size_t n, int dest);
void recv_doubles(double* p, size_t n, int source);

// Broadcast of raw bytes from rank 0, chunked; no barrier.
void bcast_bytes(void* p, size_t n);

// Scalars (trivially copyable), then a barrier.
template <class T>
void bcast(T& v) {
  static_assert(std::is_trivially_copyable_v<T>, "bcast of a non-trivial type");
  bcast_bytes(&v, sizeof(T));
  barrier();
}
void bcast(std::string& s);
void bcast(std::vector<std::string>& v);

template <class T>
void bcast(std::vector<T>& v) {
  static_assert(std::is_trivially_copyable_v<T>, "bcast of a non-trivial type");
  uint64_t n = v.size();
  bcast_bytes(&n, sizeof n);
  if (world_rank() != 0) v.assign(n, T{});
  bcast_bytes(v.data(), n * sizeof(T));
  barrier();
}

// An array with its allocation state and bounds; the receivers allocate it
// with the received bounds before the data arrive.
template <class T, int R>
void bcast(Array<T, R>& a) {
  int32_t alloc = a.allocated() ? 1 : 0;
  bcast_bytes(&alloc, sizeof alloc);
  if (!alloc) {
    if (world_rank() != 0) a.deallocate();
    barrier();
    return;
  }
  std::array<Dim, R> d = a.dims();
  bcast_bytes(d.data(), sizeof(Dim) * R);
  if (world_rank() != 0) a.allocate_dims(d);
  if constexpr (std::is_same_v<T, std::string>) {
    std::vector<std::string> flat(a.storage().begin(), a.storage().end());
    bcast(flat);
    if (world_rank() != 0) std::copy(flat.begin(), flat.end(), a.storage().begin());
    return;  // bcast(vector<string>) ends with its barrier
  } else {
    static_assert(std::is_trivially_copyable_v<T>, "bcast of a non-trivial element type");
    bcast_bytes(a.data(), a.size() * sizeof(T));
  }
  barrier();
}

}  // namespace velor::mpi
