/*
 * Writes reports as text into a TextOut: a header, profiles as tables or lists, and pixel matrices
 * as grids or nested arrays in braces. Pixels are not formatted one by one; a PixelTextsOf is made
 * first, holding the text of each intensity in the range with its separator, and rows are then
 * copied from it. Matrices held whole pass through std::visit, which settles the sample type.
 * PixelBandWriter puts out a picture that comes in bands, with begin before the first band and end
 * after the last.
 */
#include "report/report_format.h"

#include <cstddef>
#include <variant>

#include "measure/normalise.h"
#include "report/csv_format.h"
#include "report/pixel_texts.h"

namespace lumeter {
namespace {

// "%<width>d" for intensities, "%-<width>g" for normalised values.
void put_value(TextOut& out, std::int64_t value, int width) { out.put_int(value, width); }
// The two overloads let list() serve integers and doubles with one body.
void put_value(TextOut& out, double value, int width) { out.put_g(value, width); }

// Commas without spaces between the values, so 1, 2, 3 gives "{1,2,3}" and an empty span "{}".
template <class T>
void list(TextOut& out, std::span<const T> values) {
  out.put('{');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out.put(',');
    put_value(out, values[i], 0);
  }
  out.put('}');
}

// Grids from the texts of the intensities, each with its separator after it.
template <class Value>
void grid_rows(TextOut& out, std::span<const Value> matrix, std::uint32_t width,
               const PixelTextsOf<Value>& texts) {
  // With width 0 the loop below would never advance. Otherwise the matrix must hold whole rows,
  // since put_all reads `width` values from each start.
  if (width == 0) return;
  for (std::size_t start = 0; start < matrix.size(); start += width) {
    texts.put_all(out, matrix.data() + start, width);
    out.put('\n');
  }
}

// A row of an array, its texts each with a comma before it, which the
// first goes without.
template <class Value>
void array_row(TextOut& out, const Value* row, std::uint32_t width,
               const PixelTextsOf<Value>& texts) {
  // put_joined reads the first value unconditionally, so width must be at least 1. Both callers
  // rule out 0 beforehand.
  out.put('{');
  texts.put_joined(out, row, width);
  out.put('}');
}

// Arrays from the texts of the intensities, bottom row first.
template <class Value>
void array_rows(TextOut& out, std::span<const Value> matrix, std::uint32_t width,
                const PixelTextsOf<Value>& texts) {
  out.put('{');
  // start is one past the end of the row to be put and must reach 0 exactly, so the size has to be
  // a multiple of width. Values a to f with width 3 give "{{d,e,f}, {a,b,c}}".
  for (std::size_t start = matrix.size(); width != 0 && start != 0; start -= width) {
    if (start != matrix.size()) out.put(", ");
    array_row(out, matrix.data() + (start - width), width, texts);
  }
  out.put('}');
}

// The texts of intensities and of normalised values in a field of `field`
// characters followed by `separator`, or after a comma.
auto integer_field(int field, char separator) {
  // Captured by value, because the lambda is returned and outlives the parameters. The braces
  // around v admit only types that fit into 64 bits without narrowing.
  return [=](TextOut& t, auto v) {
    t.put_int(std::int64_t{v}, field);
    t.put(separator);
  };
}
// The separator must stay a single character at the front: put_joined drops exactly one character
// from the first text of a row.
void integer_item(TextOut& t, std::int64_t v) {
  t.put(',');
  t.put_int(v);
}
template <class Value>
PixelTextsOf<Value> integer_fields(std::span<const Value> matrix, int field, char separator) {
  return PixelTextsOf<Value>(matrix, integer_field(field, separator));
}
// The division and the formatting are done once for each intensity in the range, not for each
// pixel. Capturing by reference is enough here, as the constructor calls the lambda before it
// returns and does not keep it.
template <class Value>
PixelTextsOf<Value> normalised_fields(std::span<const Value> matrix, std::int64_t divisor,
                                      int field, char separator) {
  return PixelTextsOf<Value>(matrix, [&](TextOut& t, Value v) {
    t.put_g(normalised_value(v, divisor), field);
    t.put(separator);
  });
}
template <class Value>
PixelTextsOf<Value> integer_items(std::span<const Value> matrix) {
  return PixelTextsOf<Value>(matrix, [](TextOut& t, Value v) { integer_item(t, v); });
}
// The comma goes in front here too, for put_joined to drop at the start of a row.
template <class Value>
PixelTextsOf<Value> normalised_items(std::span<const Value> matrix, std::int64_t divisor) {
  return PixelTextsOf<Value>(matrix, [&](TextOut& t, Value v) {
    t.put(',');
    t.put_g(normalised_value(v, divisor));
  });
}

}  // namespace

// Ends with an empty line, so whatever follows starts a block of its own.
void write_report_header(TextOut& out, std::string_view input_name, std::int32_t width,
                         std::int32_t height) {
  out.put("Image file name: ");
  out.put(input_name);
  out.put("\nImage width: ");
  out.put_int(width);
  out.put(" pixels\nImage height: ");
  out.put_int(height);
  out.put(" pixels\n\n");
}

// The profile sets the number of lines even when only normalised values are wanted, so it must
// always be given. `normalised` must be at least as long unless only intensities are written.
void write_profile_table(TextOut& out, TableValues values, std::span<const std::int64_t> profile,
                         std::span<const double> normalised, std::int64_t first_number) {
  switch (values) {
    case TableValues::intensity:
      out.put("\tIntensity\n");
      break;
    case TableValues::normalised:
      out.put("\tNormalised Intensity\n");
      break;
    case TableValues::both:
      out.put("\tIntensity\tNormalised Intensity\n");
      break;
  }
  for (std::size_t k = 0; k < profile.size(); ++k) {
    out.put_int(first_number + static_cast<std::int64_t>(k));
    out.put('\t');
    // Exactly one of the two tests fails for a single kind of value and neither for `both`, so
    // each line has the columns its heading announced.
    if (values != TableValues::normalised) out.put_int(profile[k], 15);
    if (values != TableValues::intensity) {
      out.put(values == TableValues::both ? "\t\t" : "\t");
      out.put_g(normalised[k], 10);
    }
    out.put('\n');
  }
}

void write_profile_list(TextOut& out, std::span<const std::int64_t> values) { list(out, values); }
void write_profile_list(TextOut& out, std::span<const double> values) { list(out, values); }

void write_screen_table(TextOut& out, bool columns, std::span<const std::int64_t> profile,
                        std::span<const double> normalised) {
  out.put('\n');
  // Only starts the heading line: the headings in write_profile_table begin with a tab and finish
  // it.
  out.put(line_number_heading(columns));
  write_profile_table(out, TableValues::both, profile, normalised);
  out.put('\n');
}

// The generic lambda is compiled for each sample type a PixelView can hold. A field of 10 and its
// tab make 11 characters, which PixelTextsOf rounds up to 16, the size it copies fastest.
void write_pixel_grid(TextOut& out, PixelView matrix, std::uint32_t width) {
  std::visit([&](auto m) { grid_rows(out, m, width, integer_fields(m, 10, '\t')); }, matrix);
}
void write_normalised_pixel_grid(TextOut& out, PixelView matrix, std::uint32_t width,
                                 std::int64_t divisor) {
  std::visit([&](auto m) { grid_rows(out, m, width, normalised_fields(m, divisor, 10, '\t')); },
             matrix);
}

void write_pixel_array(TextOut& out, PixelView matrix, std::uint32_t width) {
  std::visit([&](auto m) { array_rows(out, m, width, integer_items(m)); }, matrix);
}
void write_normalised_pixel_array(TextOut& out, PixelView matrix, std::uint32_t width,
                                  std::int64_t divisor) {
  std::visit([&](auto m) { array_rows(out, m, width, normalised_items(m, divisor)); }, matrix);
}

void write_screen_matrix(TextOut& out, PixelView matrix, std::uint32_t width) {
  out.put("Intensity matrix:\n");
  std::visit([&](auto m) { grid_rows(out, m, width, integer_fields(m, 9, ' ')); }, matrix);
  out.put('\n');
}
void write_normalised_screen_matrix(TextOut& out, PixelView matrix, std::uint32_t width,
                                    std::int64_t divisor) {
  out.put("Normalised intensity matrix:\n");
  std::visit([&](auto m) { grid_rows(out, m, width, normalised_fields(m, divisor, 9, ' ')); },
             matrix);
  out.put('\n');
}

// The texts cover everything from low to high, because the pixels themselves have not been seen
// when they are made.
PixelTexts PixelBandWriter::texts_for(Form form, std::int16_t low, std::int16_t high) {
  switch (form) {
    case Form::grid:
      return PixelTexts(low, high, integer_field(10, '\t'));
    case Form::array:
      return PixelTexts(low, high, [](TextOut& t, std::int16_t v) { integer_item(t, v); });
    case Form::csv:
      break;
  }
  // Reached for Form::csv, whose texts come from the CSV writer, so that write_csv_pixel_rows
  // finds them in its own form.
  return csv_pixel_texts(low, high);
}

// Makes the texts once, before any band arrives. Every intensity given later must lie from low to
// high, as it is looked up by its distance from low without a check.
PixelBandWriter::PixelBandWriter(TextOut& out, Form form, std::string_view name,
                                 std::uint32_t width, std::uint32_t height, std::int16_t low,
                                 std::int16_t high)
    : out_(out),
      form_(form),
      name_(name),
      width_(width),
      height_(height),
      texts_(texts_for(form, low, high)) {}

// A thread's band text, made beside the others' and put out in turn.
class PixelBandWriter::BandText : public BandSink::Part {
 public:
  explicit BandText(const PixelBandWriter& writer) : writer_(writer) {}
  // Fills only this part's own text and reads the writer, so threads can each prepare a band at
  // the same time. The text is started anew, since hand_on puts out all it holds.
  void take(std::span<const std::int16_t> rows, std::uint64_t band) override {
    text_.discard();
    writer_.band_into(text_, rows, band == 0);
  }
  // Writes to the output all parts share, so the calls must come one at a time and in the order of
  // the bands.
  void hand_on() override { writer_.out_.put_through(text_.text()); }

 private:
  const PixelBandWriter& writer_;
  TextOut text_;
};

// The part keeps a reference to this writer, which must therefore outlive it.
std::unique_ptr<BandSink::Part> PixelBandWriter::part() const {
  return std::make_unique<BandText>(*this);
}

// The brace opened here encloses all the rows and is closed by end(). The CSV form has neither
// header nor closing text.
void PixelBandWriter::begin() {
  if (form_ == Form::csv) return;
  write_report_header(out_, name_, static_cast<std::int32_t>(width_),
                      static_cast<std::int32_t>(height_));
  if (form_ == Form::array) out_.put('{');
}

void PixelBandWriter::band_into(TextOut& out, std::span<const std::int16_t> rows,
                                bool first_band) const {
  // Also keeps the division below from dividing by zero.
  if (width_ == 0) return;
  const std::size_t count = rows.size() / width_;
  switch (form_) {
    case Form::grid:
      grid_rows(out, rows, width_, texts_);
      break;
    case Form::array:
      // Its rows go bottom first: the band's last row first, each after a
      // separator but the report's very first.
      for (std::size_t r = count; r-- > 0;) {
        // Two bands of two rows give "{…}, {…}" and then ", {…}, {…}", which join without a gap or
        // a doubled separator. For the whole array to run bottom first, band 0 must hold the
        // picture's lowest rows.
        if (!first_band || r != count - 1) out.put(", ");
        array_row(out, rows.data() + r * width_, width_, texts_);
      }
      break;
    case Form::csv:
      write_csv_pixel_rows(out, rows, width_, texts_);
      break;
  }
}

// Mirrors begin(): the outer brace is closed before the final newline, with which
// write_file_report ends as well.
void PixelBandWriter::end() {
  if (form_ == Form::csv) return;
  if (form_ == Form::array) out_.put('}');
  out_.put('\n');
}

void write_file_report(TextOut& out, const FileReportForm& form, const FileReportData& data) {
  write_report_header(out, data.name, data.width, data.height);
  // Only the table can show both kinds of value. In the other shapes `both` counts as normalised,
  // because anything but `intensity` takes the second branch.
  const bool intensities = form.values == TableValues::intensity;
  // The matrix of a region is as wide as the region.
  const std::uint32_t width =
      data.row_length != 0 ? data.row_length : static_cast<std::uint32_t>(data.width);
  switch (form.shape) {
    case FileReportShape::table:
      out.put(line_number_heading(data.columns));
      write_profile_table(out, form.values, data.profile, data.normalised, data.first_number);
      break;
    case FileReportShape::list:
      intensities ? write_profile_list(out, data.profile)
                  : write_profile_list(out, data.normalised);
      break;
    case FileReportShape::grid:
      intensities ? write_pixel_grid(out, data.matrix, width)
                  : write_normalised_pixel_grid(out, data.matrix, width, data.divisor);
      break;
    case FileReportShape::array:
      intensities ? write_pixel_array(out, data.matrix, width)
                  : write_normalised_pixel_array(out, data.matrix, width, data.divisor);
      break;
  }
  out.put('\n');
}

}  // namespace lumeter
