// The text of the reports, written into a TextOut. Matrices are image_height
// rows of image_width entries, top row first.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_scanner.h"
#include "measure/band_pass.h"
#include "measure/pixel_matrix.h"
#include "report/pixel_texts.h"
#include "report/text_out.h"

namespace lumeter {

// The heading of a profile's first column: "Column Number" or "Row Number".
inline std::string_view line_number_heading(bool columns) {
  return columns ? "Column Number" : "Row Number";
}

// "Image file name: ...", the width and height lines and an empty line.
void write_report_header(TextOut& out, std::string_view input_name, std::int32_t width,
                         std::int32_t height);

// Which values a profile table gives beside the entry numbers.
enum class TableValues { normalised, intensity, both };

// How a file report shows its pass: a profile as a table or a list, pixels
// as a grid or an array; with the values chosen (a list, grid or array shows
// the intensities for TableValues::intensity, else the normalised values).
enum class FileReportShape { table, list, grid, array };
struct FileReportForm {
  FileReportShape shape = FileReportShape::table;
  TableValues values = TableValues::both;
};

// What a file report is made of: the picture's name and size, and its
// profile (with `columns`, of columns) or its matrix of `width` entries a
// row, whose normalised values are the intensities over `divisor`.
struct FileReportData {
  std::string_view name;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool columns = true;
  std::span<const std::int64_t> profile;
  std::span<const double> normalised;
  PixelView matrix;
  std::int64_t divisor = 0;
  // The number of the profile's first entry, and the matrix's entries a row
  // (0: width): a region of the picture keeps the picture's numbers and size
  // in the header.
  std::int64_t first_number = 1;
  std::uint32_t row_length = 0;
};

// The whole text of a report file, the same for both front ends: the
// header (write_report_header), the body in the chosen form, a line end.
void write_file_report(TextOut& out, const FileReportForm& form, const FileReportData& data);

// The rest of a profile table after its heading word: the heading for the
// chosen values and one line an entry, numbered from `first_number`.
void write_profile_table(TextOut& out, TableValues values, std::span<const std::int64_t> profile,
                         std::span<const double> normalised, std::int64_t first_number = 1);

// A Mathematica-style list: {a,b,c}.
void write_profile_list(TextOut& out, std::span<const std::int64_t> values);
void write_profile_list(TextOut& out, std::span<const double> values);

// The screen's profile table, its heading and the empty lines around it.
void write_screen_table(TextOut& out, bool columns, std::span<const std::int64_t> profile,
                        std::span<const double> normalised);

// The pixel reports of a matrix of intensities, of any sample type: of the
// intensities, or of each divided by `divisor` (the normalised values, as
// normalised_value() makes them). In a field an intensity is right-aligned
// and a normalised value left-aligned, as printf's "%10d" and "%-10g" put
// them.

// A tab-separated grid, one line a row, top row first, every entry in a
// field of 10 characters followed by a tab.
void write_pixel_grid(TextOut& out, PixelView matrix, std::uint32_t width);
void write_normalised_pixel_grid(TextOut& out, PixelView matrix, std::uint32_t width,
                                 std::int64_t divisor);

// A Mathematica-style two-dimensional array, bottom row first: {{..}, {..}}.
void write_pixel_array(TextOut& out, PixelView matrix, std::uint32_t width);
void write_normalised_pixel_array(TextOut& out, PixelView matrix, std::uint32_t width,
                                  std::int64_t divisor);

// The file reports' grid and array of 16-bit intensities, and the command
// line's CSV of them, written a band of whole rows at a time as a picture
// is read (pass_in_bands), without its matrix: byte for byte what
// write_file_report (with its header and last line end) and
// write_csv_pixels write from the whole matrix. The texts are made for
// every intensity from `low` to `high`.
class PixelBandWriter : private BandSink {
 public:
  enum class Form { grid, array, csv };
  PixelBandWriter(TextOut& out, Form form, std::string_view name, std::uint32_t width,
                  std::uint32_t height, std::int16_t low, std::int16_t high);

  // Whether the bands are to come from the picture's bottom up (an array's
  // first row is its bottom one), else from the top down.
  bool bottom_up() const override { return form_ == Form::array; }

  // The whole report of a 24-bit bitmap (`layout` as its header gives it),
  // its saturated pixels added to `*saturated` when given. False when the
  // file changed while it was read (or a mapped page of it vanished): the
  // text is then of no one version of it, and is to be taken back.
  bool write(BitmapFile& file, const PixelLayout& layout, std::uint64_t* saturated) {
    return pass_in_bands(file, layout, *this, saturated);
  }

 private:
  class BandText;
  static PixelTexts texts_for(Form form, std::int16_t low, std::int16_t high);
  std::unique_ptr<Part> part() const override;
  // What goes before the first band, and after the last.
  void begin() override;
  void end() override;
  // A band's text into `out`: whole rows, in the picture's order within the
  // band; the report's first band starts it.
  void band_into(TextOut& out, std::span<const std::int16_t> rows, bool first_band) const;

  TextOut& out_;
  Form form_;
  std::string_view name_;
  std::uint32_t width_, height_;
  PixelTexts texts_;
};

// The screen's matrix with its title line ("Intensity matrix:" or
// "Normalised intensity matrix:"), one line a row, every entry in a field of
// 9 characters followed by a blank, and a closing empty line.
void write_screen_matrix(TextOut& out, PixelView matrix, std::uint32_t width);
void write_normalised_screen_matrix(TextOut& out, PixelView matrix, std::uint32_t width,
                                    std::int64_t divisor);

}  // namespace lumeter
