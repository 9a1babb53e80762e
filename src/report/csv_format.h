// The CSV forms of the reports (RFC 4180 with LF line ends), written into a
// TextOut. Numbers have '.' as decimal point whatever the locale; normalised
// values are the shortest text that reads back as the same double, every
// not-a-number is "nan" and the infinities are "inf" and "-inf".
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "measure/pixel_matrix.h"
#include "report/pixel_texts.h"
#include "report/report_format.h"
#include "report/text_out.h"

namespace lumeter {

// `field` as a CSV field: as it is, or in quotes (a quote inside doubled) when
// it holds a comma, a quote, CR or LF.
void write_csv_field(TextOut& out, std::string_view field);

// The header line of a profile table: "column" or "row" (`columns` chooses),
// then "intensity", "normalised" or both as `values` chooses; with
// `file_column` a first field "file": "file,column,intensity,normalised".
void write_csv_profile_header(TextOut& out, bool columns, TableValues values,
                              bool file_column = false);

// The lines of a profile table without its header, one an entry: the entry's
// number, from `first_number` on, and its chosen values. `profile` and `normalised` are as long
// as each other; the one not chosen may be empty. With `file_name` every line
// starts with a field holding it, so that the lines of several bitmaps make
// one table; the lines of one go after another's or after a header.
void write_csv_profile_lines(TextOut& out, TableValues values,
                             std::span<const std::int64_t> profile,
                             std::span<const double> normalised, std::int64_t first_number = 1);
void write_csv_profile_lines(TextOut& out, std::string_view file_name, TableValues values,
                             std::span<const std::int64_t> profile,
                             std::span<const double> normalised, std::int64_t first_number = 1);

// A pixel matrix of intensities of any sample type, rows of `width`
// entries: one line a row, top row first, the entries separated by commas,
// no header (as numpy.loadtxt(f, delimiter=",") reads it); the intensities,
// or each divided by `divisor` (normalised_value()).
void write_csv_pixels(TextOut& out, PixelView matrix, std::uint32_t width);
void write_csv_normalised_pixels(TextOut& out, PixelView matrix, std::uint32_t width,
                                 std::int64_t divisor);

// The texts of those lines for every intensity from `low` to `high`, and
// the lines of whole rows of a picture written a band of rows at a time
// (see PixelBandWriter).
PixelTexts csv_pixel_texts(std::int16_t low, std::int16_t high);
void write_csv_pixel_rows(TextOut& out, std::span<const std::int16_t> rows, std::uint32_t width,
                          const PixelTexts& texts);

}  // namespace lumeter
