// A whole pass without questions: read a bitmap in one mode and source,
// shift the minimum on request, and normalise, as the dialogue does.
#pragma once

#include <cstdint>
#include <optional>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_scanner.h"
#include "measure/pass.h"
#include "measure/working_array.h"

namespace lumeter {

struct PassChoice {
  Mode mode = Mode::columns;
  Source source = Source::totals;
  bool zero_min = false;
  // Whether to count the saturated pixels (the command line's warnings).
  bool count_saturated = true;
};

// The arrays of one pass: a profile and its normalised twin, or a matrix
// (height rows of width entries, top row first) and the divisor of its
// normalised values, which the reports make from each intensity.
struct Measurement {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Pixels with a channel at its top code, before any adjustment.
  std::uint64_t saturated = 0;
  WorkingArray<ProfileValue> profile;
  WorkingArray<Normalised> normalised_profile;
  WorkingArray<Intensity> matrix;
  ProfileValue matrix_divisor = 0;
};

// The bytes `measure` will hold for such a pass.
std::optional<std::uint64_t> measurement_bytes(const PixelLayout& layout, const PassChoice& choice,
                                               bool seekable);

// Measures the pixel data of `file`, laid out as `layout`. False, with
// nothing held, when the pass does not fit in memory: in `budget` bytes when
// given (a batch works its budget out once), else in memory_budget_bytes().
bool measure(BitmapFile& file, const PixelLayout& layout, const PassChoice& choice,
             Measurement& out, std::optional<std::uint64_t> budget = std::nullopt);

}  // namespace lumeter
