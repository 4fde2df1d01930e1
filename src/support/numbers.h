// Checked conversions from floating point to integers: truncation toward zero
// with not-a-number and overflow reported instead of undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace velor {

// Truncates toward zero; nullopt for not-a-number or a value outside the type.
template <class Int = int>
std::optional<Int> trunc_to(double x) {
  static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>, "an integer target type");
  if (!std::isfinite(x)) return std::nullopt;
  const double t = std::trunc(x);
  // Compare in double against the exact power-of-two bounds of the type:
  // the minimum (0, or -2^(bits-1)) and one beyond the maximum (2^digits).
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
  if (t < lo || t >= hi) return std::nullopt;
  return static_cast<Int>(t);
}

// Truncates toward zero, clamping to the type's range; not-a-number gives
// `nan_value`. For counts and indices where a clamp is the sound reading.
template <class Int = int>
Int trunc_clamped(double x, Int nan_value = 0) {
  if (std::isnan(x)) return nan_value;
  if (auto v = trunc_to<Int>(x)) return *v;
  return x > 0 ? std::numeric_limits<Int>::max() : std::numeric_limits<Int>::min();
}

// Nearest integer (halves away from zero, as NINT), checked like trunc_to.
template <class Int = int>
std::optional<Int> nint_to(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  return trunc_to<Int>(std::round(x));
}

}  // namespace velor
