// The driver of a pass over a 24-bit bitmap, in two steps: reading (the
// memory check, the arrays, the profile or matrix) and finishing (the
// minimum shift, the divisor, the normalised values). The passes over
// decoded rows (row_measure.h) read their own way and finish the same.
#pragma once

#include <cstdint>
#include <optional>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_form.h"
#include "bmp/pixel_scanner.h"
#include "measure/pass.h"
#include "measure/pixel_matrix.h"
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
  Mode mode = Mode::columns;
  // The size of what was measured: the picture, or a region of it that
  // starts at first_column and first_row (0-based) of a picture of
  // picture_width × picture_height.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t first_column = 0, first_row = 0;
  std::uint32_t picture_width = 0, picture_height = 0;
  // Pixels with a channel at its top code, before any adjustment.
  std::uint64_t saturated = 0;
  // The picture's rows with a pixel missing (a file cut short, corrupt
  // data), and why.
  MissingRows missing;
  WorkingArray<ProfileValue> profile;
  WorkingArray<Normalised> normalised_profile;
  PixelMatrix matrix;
  ProfileValue matrix_divisor = 0;
  // The least the profile's divisor can be: the brightest pixel's intensity
  // for the column through it, else 0.
  ProfileValue divisor_floor = 0;
};

// The bytes `measure` will hold for such a pass.
std::optional<std::uint64_t> measurement_bytes(const PixelLayout& layout, const PassChoice& choice,
                                               bool seekable);

// The reading step: reads the pixel data of `file`, laid out as `layout`,
// into the profile or the matrix (choice.zero_min is for the finishing
// step). False, with nothing held, when the pass does not fit in memory: in
// `budget` bytes when given (a batch works its budget out once), else in
// memory_budget_bytes().
bool read_measurement(BitmapFile& file, const PixelLayout& layout, const PassChoice& choice,
                      Measurement& out, std::optional<std::uint64_t> budget = std::nullopt);

// The finishing step: shifts the minimum to zero when `zero_min` says so,
// then sets the divisor (the larger of the floor and the greatest value) and
// the normalised profile. Allocates nothing.
void finish_measurement(Measurement& m, bool zero_min);

// Both steps at once, as the command line takes them.
bool measure(BitmapFile& file, const PixelLayout& layout, const PassChoice& choice,
             Measurement& out, std::optional<std::uint64_t> budget = std::nullopt);

// Empties the arrays and gives their memory back.
void release_measurement(Measurement& m);

}  // namespace lumeter
