// What a picture's summary holds, and the builder of its totals. A Summary
// is the picture's size, total, peak, saturated pixels and missing rows,
// and beside them the beam quantities (beam.h) and the fringes (fringes.h).
// A SummaryBuilder gathers the total, the peak and the saturated pixels
// from rows given in any order, one builder a part of a picture read in
// parts, merged after; it holds a few numbers, no arrays. The pass that
// reads the picture, holds it whole and measures the beam and the fringes
// on it is summarise (summary_pass.h).
#pragma once

#include <cstdint>
#include <span>

#include "bmp/pixel_form.h"
#include "measure/beam.h"
#include "measure/brightest.h"
#include "measure/fringes.h"

namespace lumeter {

// x is the column number 1 … width from the left, y the row number 1 … height
// from the top.
struct Summary {
  std::uint32_t width = 0, height = 0;
  std::int64_t total = 0;
  std::int32_t peak = 0;
  std::uint32_t peak_x = 0, peak_y = 0;  // 1-based; 0 for a picture without pixels
  std::uint64_t saturated = 0;
  // The rows with a pixel missing (a file cut short, corrupt data), and why.
  MissingRows missing;
  // The beam quantities, from the intensities less a background over an
  // integration area.
  Beam beam;
  // The fringes' carrier, visibility and phase.
  Fringes fringes;
};

// The total, the peak and the saturated pixels of a picture; the beam and
// the fringes are left for their own measurements to fill in.
class SummaryBuilder {
 public:
  SummaryBuilder(std::uint32_t width, std::uint32_t height);

  // One picture row (0 = top) with its width intensities and its count of
  // saturated pixels; rows may come in any order, each once.
  void add_row(std::uint32_t picture_row, std::span<const std::int32_t> intensities,
               std::uint32_t saturated);
  // `count` picture rows from `first_row` on that are all alike, each with
  // these intensities and `saturated` saturated pixels (rows of a picture
  // that lie past the end of its file): the same as adding them one by one,
  // in time proportional to width.
  void add_rows(std::uint32_t first_row, std::uint32_t count,
                std::span<const std::int32_t> intensities, std::uint32_t saturated);

  // Takes in the rows another builder of the same picture was given, none
  // of them given to this one: parts of a picture read apart.
  void merge(const SummaryBuilder& other);

  // With zero_min, the smallest pixel intensity of the picture is first
  // subtracted from every pixel.
  Summary finish(bool zero_min) const;

 private:
  // Takes the peak and the minimum of rows from `first_row` on whose
  // greatest intensity is `high` and least `low`.
  void take_extremes(std::uint32_t first_row, const std::int32_t* v, std::size_t width,
                     std::int32_t low, std::int32_t high);

  std::uint32_t width_, height_;
  std::int64_t total_ = 0;
  std::uint64_t saturated_ = 0;
  bool any_pixel_ = false;
  std::int32_t minimum_ = 0;
  BrightestPixel peak_;
};

}  // namespace lumeter
