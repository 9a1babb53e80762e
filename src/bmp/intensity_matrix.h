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

}  // namespace lumeter
