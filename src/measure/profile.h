// Column and row profiles of a bitmap, read straight from its pixel data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_scanner.h"
#include "measure/brightest.h"

namespace lumeter {

// Sets totals[c] (width entries) to the sum of the intensities of column c.
// Each function adds the pixels with a saturated channel to `*saturated`
// when it is given.
void column_totals(BitmapFile& file, const PixelLayout& layout, std::span<std::int64_t> totals,
                   std::uint64_t* saturated = nullptr);

// Sets totals[r] (height entries) to the sum of the intensities of picture row
// r, the top row being row 0.
void row_totals(BitmapFile& file, const PixelLayout& layout, std::span<std::int64_t> totals,
                std::uint64_t* saturated = nullptr);

// The through-the-maximum passes find the brightest pixel by the rule of
// `brighter`, starting from a pixel of 0 at the top left: with no pixel above
// 0 they take row 0 and column 0.

// Finds the brightest pixel and copies the row through it into `line`
// (width entries).
BrightestPixel row_through_brightest(BitmapFile& file, const PixelLayout& layout,
                                     std::span<std::int64_t> line,
                                     std::uint64_t* saturated = nullptr);

// Finds the brightest pixel and copies the column through it into `line`
// (height entries, top row first).
BrightestPixel column_through_brightest(BitmapFile& file, const PixelLayout& layout,
                                        std::span<std::int64_t> line,
                                        std::uint64_t* saturated = nullptr);

// The working memory, in bytes, that each of them holds beside the profile
// it fills, counted from the very arrays it allocates; nullopt when the size
// cannot be represented. From a pipe (`seekable` false) the column through
// the brightest pixel keeps the whole picture, as it cannot read it twice.
std::uint64_t column_totals_scratch_bytes(std::uint32_t width, unsigned parts = 1);
std::uint64_t row_totals_scratch_bytes();
std::uint64_t row_through_brightest_scratch_bytes(std::uint32_t width, unsigned parts = 1);
std::optional<std::uint64_t> column_through_brightest_scratch_bytes(std::uint32_t width,
                                                                    std::uint32_t height,
                                                                    bool seekable,
                                                                    unsigned parts = 1);

}  // namespace lumeter
