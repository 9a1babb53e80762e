// Lengths as a user writes them, a number and a unit, and the size of a
// camera's pixels.
#pragma once

#include <optional>
#include <string_view>

namespace lumeter {

// The length `text` stands for, in metres: a positive finite number and one
// of the units nm, um, µm, mm, cm, m right after it ("5.2um", "632.8nm").
// Without a unit it is in `default_metres` a unit when that is given, else
// not a length. Nullopt when it is not one.
std::optional<double> length_in_metres(std::string_view text,
                                       std::optional<double> default_metres = std::nullopt);

// The same for a place along an axis, which may be 0 or below 0: "-1.5mm".
std::optional<double> place_in_metres(std::string_view text,
                                      std::optional<double> default_metres = std::nullopt);

// A pixel's width and height in metres: one length for square pixels, or
// two, "W,H".
struct PixelSize {
  double width = 0, height = 0;
  bool square() const { return width == height; }
};
std::optional<PixelSize> pixel_size_of(std::string_view text);

}  // namespace lumeter
