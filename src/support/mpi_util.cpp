/*
 * Wraps the MPI calls of the worker protocol. The queries, barrier and broadcasts do nothing, or
 * report rank 0 and size 1, while MPI is not running; the point-to-point command and double
 * transfers call MPI directly. Each broadcast sends a length from rank 0 first so receivers can
 * size their buffer, then the payload in chunks because MPI counts are int.
 */
#include "support/mpi_util.h"

#include <chrono>
#include <climits>
#include <thread>

namespace velor::mpi {

namespace {
// 2^30 bytes is 2^27 doubles, so every chunk count fits in an int.
constexpr size_t kChunk = size_t{1} << 30;  // well below INT_MAX bytes
}

bool running() {
  int up = 0, down = 0;
  MPI_Initialized(&up);
  if (up) MPI_Finalized(&down);
  return up && !down;
}

int world_rank() {
  if (!running()) return 0;
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

int world_size() {
  if (!running()) return 1;
  int s = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}

void barrier() {
  if (running()) MPI_Barrier(MPI_COMM_WORLD);
}

void send_command(int command, int dest) { MPI_Send(&command, 1, MPI_INT, dest, 0, MPI_COMM_WORLD); }

int wait_command(int source) {
  int command = 0;
  MPI_Request req;
  MPI_Irecv(&command, 1, MPI_INT, source, 0, MPI_COMM_WORLD, &req);
  int done = 0;
  auto pause = std::chrono::microseconds(20);
  while (true) {
    MPI_Test(&req, &done, MPI_STATUS_IGNORE);
    if (done) break;
    std::this_thread::sleep_for(pause);
    // Back off while idle so a waiting worker leaves the cores to rank 0.
    if (pause < std::chrono::microseconds(2000)) pause *= 2;
  }
  return command;
}

void send_doubles(const double* p, size_t n, int dest) {
  while (n > 0) {
    // 3·2^27 doubles go as three sends of 2^27; recv_doubles uses the same chunking, so sends and
    // receives pair one to one.
    const size_t c = std::min(n, kChunk / sizeof(double));
    MPI_Send(p, static_cast<int>(c), MPI_DOUBLE, dest, 0, MPI_COMM_WORLD);
    p += c;
    n -= c;
  }
}

void recv_doubles(double* p, size_t n, int source) {
  while (n > 0) {
    const size_t c = std::min(n, kChunk / sizeof(double));
    MPI_Recv(p, static_cast<int>(c), MPI_DOUBLE, source, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    p += c;
    n -= c;
  }
}

void bcast_bytes(void* p, size_t n) {
  if (!running()) return;
  auto* b = static_cast<char*>(p);
  while (n > 0) {
    const size_t c = std::min(n, kChunk);
    MPI_Bcast(b, static_cast<int>(c), MPI_BYTE, 0, MPI_COMM_WORLD);
    b += c;
    n -= c;
  }
}

void bcast(std::string& s) {
  uint64_t n = s.size();
  bcast_bytes(&n, sizeof n);
  // Receivers size the string to the broadcast length before the bytes arrive; rank 0 keeps its
  // content.
  if (world_rank() != 0) s.assign(n, ' ');
  bcast_bytes(s.data(), n);
  barrier();
}

void bcast(std::vector<std::string>& v) {
  // Lengths first, then one concatenated block.
  std::vector<uint64_t> len(v.size());
  for (size_t i = 0; i < v.size(); ++i) len[i] = v[i].size();
  uint64_t n = len.size();
  bcast_bytes(&n, sizeof n);
  // A receiver's lengths came from its own vector, so they are replaced by n zeros before rank 0's
  // lengths overwrite them.
  if (world_rank() != 0) len.assign(n, 0);
  bcast_bytes(len.data(), n * sizeof(uint64_t));
  std::string all;
  if (world_rank() == 0)
    for (const auto& s : v) all += s;
  uint64_t total = 0;
  // Every rank sums the same received lengths, so all agree on the size of the concatenated
  // broadcast.
  for (auto l : len) total += l;
  if (world_rank() != 0) all.assign(total, ' ');
  bcast_bytes(all.data(), total);
  if (world_rank() != 0) {
    v.assign(n, std::string());
    size_t pos = 0;
    for (size_t i = 0; i < n; ++i) {
      v[i] = all.substr(pos, len[i]);
      pos += len[i];
    }
  }
  barrier();
}

}  // namespace velor::mpi
