// The pixel reports written plainly, one entry after another: each value's
// text made on its own by snprintf or to_chars. The report writers make the
// same text from tables of the texts of a matrix's intensities; the tests
// hold them to these, for matrices of any intensities and of any normalised
// values.
#pragma once

#include <cstdint>
#include <span>

#include "report/text_out.h"

namespace lumeter::testing {

// A tab-separated grid, one line a row, top row first: every entry as
// printf's "%10d" or "%-10g" puts it, then a tab.
void reference_pixel_grid(TextOut& out, std::span<const std::int32_t> matrix, std::uint32_t width);
void reference_pixel_grid(TextOut& out, std::span<const double> matrix, std::uint32_t width);

// {{..}, {..}}, bottom row first, the entries as "%d" or "%g" puts them.
void reference_pixel_array(TextOut& out, std::span<const std::int32_t> matrix, std::uint32_t width);
void reference_pixel_array(TextOut& out, std::span<const double> matrix, std::uint32_t width);

// "Intensity matrix:" or "Normalised intensity matrix:", one line a row with
// every entry as "%9d" or "%-9g" puts it and then a blank, an empty line.
void reference_screen_matrix(TextOut& out, std::span<const std::int32_t> matrix,
                             std::uint32_t width);
void reference_screen_matrix(TextOut& out, std::span<const double> matrix, std::uint32_t width);

// CSV, one line a row, the entries separated by commas: each the shortest
// text that reads back as the same value, every not-a-number "nan".
void reference_csv_pixels(TextOut& out, std::span<const std::int32_t> matrix, std::uint32_t width);
void reference_csv_pixels(TextOut& out, std::span<const double> matrix, std::uint32_t width);

}  // namespace lumeter::testing
