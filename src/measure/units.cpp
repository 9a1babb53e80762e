/*
 * Turns text into metres through one shared parser, which reads a number and matches whatever
 * follows it against a table of units. Lengths and places differ only in the signs they let
 * through, and a pixel size is one or two lengths split at a comma. Text that does not parse gives
 * nullopt.
 */
#include "measure/units.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>

namespace lumeter {

namespace {

// A number and a unit; any finite number with `signed_places`, else one
// above 0.
std::optional<double> metres_of(std::string_view text, std::optional<double> default_metres,
                                bool signed_places) {
  // The escaped names are the micro sign and the Greek mu in UTF-8, which look alike but differ in
  // bytes.
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"nm", 1e-9}, {"um", 1e-6}, {"\xC2\xB5m", 1e-6}, {"\xCE\xBCm", 1e-6},
      {"mm", 1e-3}, {"cm", 1e-2}, {"m", 1.0}};
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, value);
  // from_chars also reads "inf" and "nan", hence the finiteness test.
  if (error != std::errc() || rest == text.data() || !std::isfinite(value) ||
      !(signed_places || value > 0)) {
    return std::nullopt;
  }
  // The whole remainder must be the unit: "5 mm" leaves " mm", which matches no entry.
  const std::string_view unit(rest, static_cast<std::size_t>(end - rest));
  if (unit.empty()) {
    if (!default_metres) return std::nullopt;
    return value * *default_metres;
  }
  for (const auto& [name, metres] : kUnits) {
    if (unit == name) {
      const double length = value * metres;
      // Checked again after scaling, since a tiny positive number can underflow to 0.
      if (!(signed_places || length > 0) || !std::isfinite(length)) return std::nullopt;
      return length;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> length_in_metres(std::string_view text,
                                       std::optional<double> default_metres) {
  return metres_of(text, default_metres, false);
}

std::optional<double> place_in_metres(std::string_view text, std::optional<double> default_metres) {
  // from_chars takes no plus sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  return metres_of(text, default_metres, true);
}

std::optional<PixelSize> pixel_size_of(std::string_view text) {
  const std::size_t comma = text.find(',');
  // Without a comma, substr takes the whole text. No default unit is passed, so "5,6um" is
  // refused.
  const std::optional<double> width = length_in_metres(text.substr(0, comma));
  if (!width) return std::nullopt;
  if (comma == std::string_view::npos) return PixelSize{*width, *width};
  const std::optional<double> height = length_in_metres(text.substr(comma + 1));
  if (!height) return std::nullopt;
  return PixelSize{*width, *height};
}

}  // namespace lumeter
