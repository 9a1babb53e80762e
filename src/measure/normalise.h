// Minimum shift and normalisation of profiles and matrices.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// value / divisor, the correctly rounded double quotient of the two
// integers; a divisor of 0 gives NaN or an infinity, as IEEE 754 says. The
// reports of pixel matrices make their normalised values with it too.
inline double normalised_value(std::int64_t value, std::int64_t divisor) {
  return static_cast<double>(value) * 1.0 / static_cast<double>(divisor);
}

// out[i] = normalised_value(values[i], divisor).
template <class T>
void normalise(std::span<const T> values, T divisor, std::span<double> out) {
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = normalised_value(values[i], divisor);
}

}  // namespace lumeter
