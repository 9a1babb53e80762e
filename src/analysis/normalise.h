// Minimum shift and normalisation of profiles and matrices.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

namespace lumeter {

// Subtracts the smallest value from every value, so the smallest becomes 0.
template <class T>
void shift_minimum_to_zero(std::span<T> values) {
  if (values.empty()) return;
  const T minimum = *std::min_element(values.begin(), values.end());
  for (T& value : values) value -= minimum;
}

// The larger of `start` and the greatest value: what values are divided by.
template <class T>
T find_divisor(std::span<const T> values, T start) {
  T divisor = start;
  for (T value : values) divisor = std::max(divisor, value);
  return divisor;
}

// out[i] = values[i] / divisor, the correctly rounded double quotient of the
// two integers; a divisor of 0 gives NaN or an infinity, as IEEE 754 says.
template <class T>
void normalise(std::span<const T> values, T divisor, std::span<double> out) {
  const double d = static_cast<double>(divisor);
  for (std::size_t i = 0; i < values.size(); ++i) {
    out[i] = static_cast<double>(values[i]) * 1.0 / d;
  }
}

}  // namespace lumeter
