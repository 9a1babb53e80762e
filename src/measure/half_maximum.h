// The full width at half maximum of a sampled profile.
#pragma once

#include <cstddef>
#include <limits>

namespace lumeter {

// The width at half the greatest of the n samples value(0) … value(n − 1)
// (the first greatest, should several be equal), linearly interpolated
// between the last sample at or above half and the first below it on each
// side; NaN when the profile does not fall below half on both sides.
template <class Value>
double half_maximum_width(std::size_t n, Value value) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  if (n == 0) return kNan;
  std::size_t k = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (value(i) > value(k)) k = i;
  }
  const double half = value(k) / 2;
  std::size_t left = k;
  while (left > 0 && !(value(left - 1) < half)) --left;
  std::size_t right = k + 1;
  while (right < n && !(value(right) < half)) ++right;
  if (left == 0 || right == n) return kNan;
  const std::size_t j = left - 1;
  const double rise = value(j + 1) - value(j);
  const double fall = value(right - 1) - value(right);
  if (rise == 0 || fall == 0) return kNan;
  const double xl = static_cast<double>(j + 1) + (half - value(j)) / rise;
  const double xr = static_cast<double>(right) + (value(right - 1) - half) / fall;
  return xr - xl;
}

}  // namespace lumeter
