// Column-major arrays with per-dimension lower bounds.
//
// The system's tables are described with the first index varying fastest and
// most of them counting from 1 (some from 0). Array keeps exactly that layout in
// one contiguous block, so a whole table can be broadcast or written through
// data() and nobody writes index arithmetic by hand.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace velor {

// One dimension given by its bounds, both inclusive: Dim{0, n} has n + 1 entries.
struct Dim {
  long lo = 1;
  long hi = 0;
};

namespace detail {
inline Dim to_dim(Dim d) { return d; }
template <class I, class = std::enable_if_t<std::is_integral_v<I>>>
inline Dim to_dim(I n) { return Dim{1, static_cast<long>(n)}; }
[[noreturn]] void array_bounds_failure(const std::string& what);
// Refuses (SizeRefused, a std::bad_alloc) an array whose bytes do not fit in
// 64 bits or exceed the memory this process may use, before anything is
// allocated; `overflow` says that the element count itself overflowed.
void check_array_bytes(size_t elements, size_t element_size, bool overflow);
}  // namespace detail

template <class T, int Rank>
class Array {
  static_assert(Rank >= 1 && Rank <= 7, "Array rank must be 1..7");
  // The system's booleans are 4-byte flags; std::vector<bool> has no data().
  static_assert(!std::is_same_v<T, bool>, "use Array<int, R> for flags");

 public:
  using value_type = T;
  static constexpr int rank = Rank;

  Array() = default;
  template <class... E, class = std::enable_if_t<sizeof...(E) == Rank>>
  explicit Array(E... dims) { allocate(dims...); }

  // Allocates with the given extents (an integer n means 1..n, a Dim its own
  // bounds); a negative extent counts as 0. Elements are value-initialised.
  // Extents whose bytes exceed the memory this process may use are refused
  // with SizeRefused (a std::bad_alloc) before anything is allocated.
  template <class... E, class = std::enable_if_t<sizeof...(E) == Rank>>
  void allocate(E... dims) {
    std::array<Dim, Rank> d{detail::to_dim(dims)...};
    allocate_dims(d);
  }
  void allocate_dims(const std::array<Dim, Rank>& d) {
    std::array<size_t, Rank> ext{};
    size_t total = 1;
    bool overflow = false, empty = false;
    for (int k = 0; k < Rank; ++k) {
      ext[k] = d[k].hi >= d[k].lo ? static_cast<size_t>(d[k].hi - d[k].lo + 1) : 0;
      empty = empty || ext[k] == 0;
      overflow = __builtin_mul_overflow(total, ext[k], &total) || overflow;
    }
    if (empty) {  // an empty extent empties the whole array
      total = 0;
      overflow = false;
    }
    detail::check_array_bytes(total, sizeof(T), overflow);
    for (int k = 0; k < Rank; ++k) {
      lo_[k] = d[k].lo;
      ext_[k] = ext[k];
    }
    size_t stride = 1;
    for (int k = 0; k < Rank; ++k) {
      stride_[k] = stride;
      stride *= ext_[k];
    }
    data_.assign(total, T{});
    allocated_ = true;
  }
  void deallocate() {
    data_.clear();
    data_.shrink_to_fit();
    ext_.fill(0);
    lo_.fill(1);
    allocated_ = false;
  }
  bool allocated() const { return allocated_; }

  size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  long lbound(int dim) const { return lo_[dim - 1]; }
  long ubound(int dim) const { return lo_[dim - 1] + static_cast<long>(ext_[dim - 1]) - 1; }
  size_t extent(int dim) const { return ext_[dim - 1]; }
  std::array<Dim, Rank> dims() const {
    std::array<Dim, Rank> d;
    for (int k = 0; k < Rank; ++k) d[k] = Dim{lo_[k], lo_[k] + static_cast<long>(ext_[k]) - 1};
    return d;
  }

  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  std::vector<T>& storage() { return data_; }
  const std::vector<T>& storage() const { return data_; }
  void fill(const T& v) { std::fill(data_.begin(), data_.end(), v); }

  template <class... I>
  T& operator()(I... idx) {
    return data_[offset(static_cast<long>(idx)...)];
  }
  template <class... I>
  const T& operator()(I... idx) const {
    return data_[offset(static_cast<long>(idx)...)];
  }

  // True when the indices lie inside the bounds.
  template <class... I>
  bool contains(I... idx) const {
    static_assert(sizeof...(I) == Rank, "wrong number of indices");
    const long ix[Rank] = {static_cast<long>(idx)...};
    for (int k = 0; k < Rank; ++k)
      if (ix[k] < lo_[k] || ix[k] >= lo_[k] + static_cast<long>(ext_[k])) return false;
    return true;
  }

  bool operator==(const Array& o) const {
    return allocated_ == o.allocated_ && lo_ == o.lo_ && ext_ == o.ext_ && data_ == o.data_;
  }

 private:
  template <class... I>
  size_t offset(I... idx) const {
    static_assert(sizeof...(I) == Rank, "wrong number of indices");
    const long ix[Rank] = {idx...};
    size_t off = 0;
    for (int k = 0; k < Rank; ++k) {
      const long rel = ix[k] - lo_[k];
#ifdef VELOR_BOUNDS_CHECK
      if (rel < 0 || static_cast<size_t>(rel) >= ext_[k]) bounds_failure(k, ix[k]);
#endif
      off += static_cast<size_t>(rel) * stride_[k];
    }
    return off;
  }
  static std::array<long, Rank> ones() {
    std::array<long, Rank> a;
    a.fill(1);
    return a;
  }
  [[noreturn]] void bounds_failure(int k, long i) const {
    detail::array_bounds_failure("index " + std::to_string(i) + " of dimension " +
                                 std::to_string(k + 1) + " outside " + std::to_string(lo_[k]) +
                                 ".." + std::to_string(lo_[k] + static_cast<long>(ext_[k]) - 1));
  }

  std::vector<T> data_;
  std::array<long, Rank> lo_ = ones();
  std::array<size_t, Rank> ext_{};
  std::array<size_t, Rank> stride_{};
  bool allocated_ = false;
};

// Frees an array when it is allocated; returns true when something was freed.
template <class T, int R>
bool free_if_allocated(Array<T, R>& a) {
  if (!a.allocated()) return false;
  a.deallocate();
  return true;
}

}  // namespace velor
