// The intensity of every pixel of a bitmap.
#pragma once

#include <cstdint>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_scanner.h"

namespace lumeter {

// Fills matrix[row * width + column] for the whole picture, row 0 being the
// top row, from the pixel data of `file`.
// Adds the pixels with a saturated channel to `*saturated` when given.
void read_intensities(BitmapFile& file, const PixelLayout& layout, std::int16_t* matrix,
                      std::uint64_t* saturated = nullptr);

// Picture rows [first, first + count) alone into rows[(r - first) * width +
// column], in one reading, which read_whole does not make again: a band of
// the picture, for a reader that never holds it whole.
void read_picture_rows(BitmapFile& file, const PixelLayout& layout, std::uint32_t first,
                       std::uint32_t count, std::int16_t* rows, std::uint64_t* saturated);

}  // namespace lumeter
