// The shared-state broadcast as one table that every side walks.
//
// A layer writes its broadcast once, as a sequence of StateWalk calls in wire
// order. Rank 0 walks it sending, each worker walks the same code receiving
// (allocating every array with the extents the earlier items delivered), and
// a digest walk hashes the same items without sending anything, so tests can
// check that every rank ended with the same state. Every item is one
// broadcast from rank 0 followed by a barrier on the world communicator.
//
// Texts travel blank-padded to their field width (a longer text is an error)
// and arrive without trailing blanks, as the modules hold them. Two- and
// higher-dimensional arrays marked sliced go as one message per vector along
// their last dimension when the whole would exceed a 32-bit count.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "support/array.h"

namespace velor {

// Bounds of each dimension of an array item (not deduced from the call).
template <int R>
using Dims = std::type_identity_t<std::array<Dim, static_cast<size_t>(R)>>;

class StateWalk {
 public:
  enum class Mode { Broadcast, Digest };
  explicit StateWalk(Mode mode);

  Mode mode() const { return mode_; }
  // True on a worker of a broadcast walk.
  bool receiving() const { return receiving_; }

  // Messages of the worker block whose arrays arrive next (allocation and
  // release failures name the block).
  void block(std::string alloc_message, std::string dealloc_message);
  // One barrier on all ranks (broadcast walk only).
  void sync();
  // Work that only the workers of a broadcast walk do (arrays that are
  // allocated but not sent).
  void on_workers(const std::function<void()>& work);

  void scalar(const char* name, int& v);
  void scalar(const char* name, double& v);
  void logical(const char* name, int& v);
  void logical(const char* name, bool& v);
  void text(const char* name, std::string& s, size_t width);

  // Placement of an array on rank 0 that differs from the table's extents.
  enum class Fit {
    Exact,   // rank 0 must hold exactly these extents (or nothing when empty)
    Adopt,   // rank 0 may hold other extents: entries it lacks travel as 0
  };

  template <int R>
  void ints(const char* name, Array<int, R>& a, const Dims<R>& dims, Fit fit = Fit::Exact) {
    numeric(name, a, dims, Elem::Int, fit);
  }
  template <int R>
  void logicals(const char* name, Array<int, R>& a, const Dims<R>& dims) {
    numeric(name, a, dims, Elem::Logical, Fit::Exact);
  }
  template <int R>
  void doubles(const char* name, Array<double, R>& a, const Dims<R>& dims) {
    numeric(name, a, dims, Elem::Double, Fit::Exact);
  }
  template <int R>
  void texts(const char* name, Array<std::string, R>& a, const Dims<R>& dims, size_t width);

  // Hash of every item walked so far (digest walk; a broadcast walk hashes
  // what it sent or received as well).
  uint64_t digest() const { return hash_; }
  long items() const { return items_; }

 private:
  enum class Elem { Int, Logical, Double, Char };

  template <class T, int R>
  void numeric(const char* name, Array<T, R>& a, const Dims<R>& dims, Elem elem, Fit fit);

  // Element counts of an array item; negative extents count as 0.
  template <int R>
  static std::array<size_t, R> extents(const Dims<R>& dims);

  // Moves `n_total` elements of `elem_size` bytes held in `data` (storage
  // order, extents `ext`) from rank 0, sliced along the last dimension when
  // allowed and needed.
  void move(void* data, const size_t* ext, int rank, size_t elem_size, Elem elem, bool sliced);
  void move_whole(void* data, size_t count, size_t elem_size, Elem elem);
  void hash_bytes(const void* p, size_t n);
  void begin_item(const char* name);
  [[noreturn]] void shape_error(const std::string& what) const;
  [[noreturn]] void alloc_error() const;
  std::string padded(const std::string& s, size_t width) const;

  Mode mode_;
  bool receiving_ = false;
  bool sending_ = false;
  uint64_t hash_ = 1469598103934665603ull;
  long items_ = 0;
  std::string item_;
  std::string alloc_message_ = "Can not allocate variables for Module Variables for thread = ";
  std::string dealloc_message_ = "Can not deallocate variables for Module Variables for thread = ";
};

namespace broadcast_detail {

// Calls f(index array) for every index of `dims`, first index fastest.
template <int R, class F>
void for_each_index(const Dims<R>& dims, F f) {
  std::array<long, R> ix;
  for (int k = 0; k < R; ++k) {
    if (dims[k].hi < dims[k].lo) return;
    ix[k] = dims[k].lo;
  }
  while (true) {
    f(ix);
    int k = 0;
    while (k < R && ++ix[k] > dims[k].hi) {
      ix[k] = dims[k].lo;
      ++k;
    }
    if (k == R) return;
  }
}

template <class T, int R>
bool holds(const Array<T, R>& a, const std::array<long, static_cast<size_t>(R)>& ix) {
  return std::apply([&](auto... i) { return a.contains(i...); }, ix);
}

template <class T, int R>
T& at(Array<T, R>& a, const std::array<long, static_cast<size_t>(R)>& ix) {
  return std::apply([&](auto... i) -> T& { return a(i...); }, ix);
}

// Same bounds in every dimension (empty dimensions compare by emptiness).
template <class T, int R>
bool same_shape(const Array<T, R>& a, const Dims<R>& dims) {
  if (!a.allocated()) return false;
  for (int k = 0; k < R; ++k) {
    const long n = dims[k].hi >= dims[k].lo ? dims[k].hi - dims[k].lo + 1 : 0;
    if (static_cast<long>(a.extent(k + 1)) != n) return false;
    if (n > 0 && a.lbound(k + 1) != dims[k].lo) return false;
  }
  return true;
}

// A copy with the table's extents holding the entries `a` has there.
template <class T, int R>
Array<T, R> adopted(const Array<T, R>& a, const Dims<R>& dims) {
  Array<T, R> out;
  out.allocate_dims(dims);
  if (a.allocated())
    for_each_index<R>(dims, [&](const std::array<long, R>& ix) {
      if (holds(a, ix)) at(out, ix) = std::apply([&](auto... i) { return a(i...); }, ix);
    });
  return out;
}

std::string describe_shape(const std::vector<Dim>& dims);

}  // namespace broadcast_detail

template <int R>
std::array<size_t, R> StateWalk::extents(const Dims<R>& dims) {
  std::array<size_t, R> e;
  for (int k = 0; k < R; ++k)
    e[k] = dims[k].hi >= dims[k].lo ? static_cast<size_t>(dims[k].hi - dims[k].lo + 1) : 0;
  return e;
}

template <class T, int R>
void StateWalk::numeric(const char* name, Array<T, R>& a, const Dims<R>& dims, Elem elem,
                        Fit fit) {
  namespace bd = broadcast_detail;
  begin_item(name);
  const std::array<size_t, R> ext = extents<R>(dims);
  if (receiving_) {
    try {
      a.allocate_dims(dims);
    } catch (const std::bad_alloc&) {
      alloc_error();
    }
    move(a.data(), ext.data(), R, sizeof(T), elem, R >= 2);
    hash_bytes(a.data(), a.size() * sizeof(T));
    return;
  }
  if (bd::same_shape(a, dims)) {
    move(a.data(), ext.data(), R, sizeof(T), elem, R >= 2);
    hash_bytes(a.data(), a.size() * sizeof(T));
    return;
  }
  if (a.allocated() && a.size() > 0 && fit == Fit::Exact) {
    const auto held = a.dims();
    shape_error("rank 0 holds " +
                bd::describe_shape(std::vector<Dim>(held.begin(), held.end())) +
                " but the sizes sent before give " +
                bd::describe_shape(std::vector<Dim>(dims.begin(), dims.end())));
  }
  // Nothing held (or other extents where that is allowed): the entries rank 0
  // lacks travel as zeros.
  Array<T, R> copy = bd::adopted(a, dims);
  move(copy.data(), ext.data(), R, sizeof(T), elem, R >= 2);
  hash_bytes(copy.data(), copy.size() * sizeof(T));
}

template <int R>
void StateWalk::texts(const char* name, Array<std::string, R>& a, const Dims<R>& dims,
                      size_t width) {
  namespace bd = broadcast_detail;
  begin_item(name);
  const std::array<size_t, R> ext = extents<R>(dims);
  size_t total = 1;
  for (size_t e : ext) total *= e;
  std::string wire;
  if (receiving_) {
    try {
      a.allocate_dims(dims);
      wire.assign(total * width, ' ');
    } catch (const std::bad_alloc&) {
      alloc_error();
    }
  } else {
    if (a.allocated() && a.size() > 0 && !bd::same_shape(a, dims)) {
      const auto held = a.dims();
      shape_error("rank 0 holds " +
                  bd::describe_shape(std::vector<Dim>(held.begin(), held.end())) +
                  " but the sizes sent before give " +
                  bd::describe_shape(std::vector<Dim>(dims.begin(), dims.end())));
    }
    wire.reserve(total * width);
    if (bd::same_shape(a, dims))
      for (const std::string& s : a.storage()) wire += padded(s, width);
    else
      wire.assign(total * width, ' ');
  }
  move(wire.data(), ext.data(), R, width, Elem::Char, R >= 2);
  hash_bytes(wire.data(), wire.size());
  if (receiving_)
    for (size_t i = 0; i < total; ++i) {
      std::string s = wire.substr(i * width, width);
      const size_t end = s.find_last_not_of(' ');
      s.erase(end == std::string::npos ? 0 : end + 1);
      a.storage()[i] = std::move(s);
    }
}

// Largest element count (characters for texts) of one message; tests lower it
// to exercise the sliced path.
void set_broadcast_slice_limit(size_t limit);
size_t broadcast_slice_limit();

// Broadcast of a two-dimensional double array whose extents every rank knows
// (the batch of an evaluation); receivers must have allocated it.
void broadcast_array_dbl_2d(Array<double, 2>& a);

// ------------------------------------- the framework's part of the sequence

// Settings every rank makes before the first item: dontstoremodelfuncvaluesflag,
// parallezitionmethod = 2, myrankofmpi = this rank, tempdirectory from
// VELORTempDirectory.
void set_local_broadcast_settings(bool dontstoremodelfuncvalues);

// Items 1 to 38: the scalars, texts and flags of module variables.
void walk_variables_scalars(StateWalk& w);
// Items 39 to 67: the arrays of module variables. Workers first allocate
// (zeroed) the arrays that are not sent: atoncefunction, modelfunction (one
// vector), the best-sites value tables and calculatedparametersets, whose
// first dimension starts at `calcsets_lower` (0 or 1).
void walk_variables_arrays(StateWalk& w, int calcsets_lower);
// Items 68 to 83: the scalars and texts of module functioncalling.
void walk_functioncalling_scalars(StateWalk& w);
// Items 84 to 91: the registration tables.
void walk_functioncalling_arrays(StateWalk& w);

}  // namespace velor
