#include "report/csv_format.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <variant>

#include "measure/normalise.h"
#include "report/pixel_texts.h"

namespace lumeter {
namespace {

// Room for the text of any 64-bit integer (20 characters) or of any double in
// its shortest form (24 characters).
constexpr std::size_t kNumberRoom = 32;

// Neither overload ends the text with a NUL or checks the room: the caller keeps kNumberRoom
// characters free at `p` and carries on from the returned end.
char* put_number(char* p, std::int64_t value) {
  return std::to_chars(p, p + kNumberRoom, value).ptr;
}

// The shortest text that reads back as the same double (to_chars with no
// format is that, and ignores the locale); one "nan" for every not-a-number.
char* put_number(char* p, double value) {
  // Caught before to_chars, which may write a sign or more with a not-a-number; infinities go on
  // to it.
  if (std::isnan(value)) {
    std::memcpy(p, "nan", 3);
    return p + 3;
  }
  return std::to_chars(p, p + kNumberRoom, value).ptr;
}

std::string csv_field(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string quoted;
  quoted.reserve(field.size() + 2);
  quoted += '"';
  for (char c : field) {
    // A quote goes in twice: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Every line starts with `prefix`: the file field and its comma, or nothing.
// Each line is made in place in one reserved piece of the buffer.
void profile_lines(TextOut& out, std::string_view prefix, TableValues values,
                   std::span<const std::int64_t> profile, std::span<const double> normalised,
                   std::int64_t first_number) {
  const bool intensity = values != TableValues::normalised;
  const bool normalised_too = values != TableValues::intensity;
  // Counted from a chosen column, as the other may be empty. With both, `profile` sets the count
  // and `normalised` must be at least as long, since its index is not checked.
  const std::size_t count = intensity ? profile.size() : normalised.size();
  // At most two integers and a double, 20 + 20 + 24 characters, with two commas and a line end: 67
  // of the 96 reserved after the prefix.
  const std::size_t room = prefix.size() + 3 * kNumberRoom;
  for (std::size_t k = 0; k < count; ++k) {
    char* const start = out.reserve(room);
    char* p = start;
    // An empty view may hold a null pointer, which memcpy must not be given even for no bytes.
    if (!prefix.empty()) {
      std::memcpy(p, prefix.data(), prefix.size());
      p += prefix.size();
    }
    p = put_number(p, first_number + static_cast<std::int64_t>(k));
    if (intensity) {
      *p++ = ',';
      p = put_number(p, profile[k]);
    }
    if (normalised_too) {
      *p++ = ',';
      p = put_number(p, normalised[k]);
    }
    *p++ = '\n';
    out.commit(static_cast<std::size_t>(p - start));
  }
}

// One line a row from the texts of the intensities, each with a comma before
// it, which the first of a row goes without.
template <class Value>
void pixel_rows(TextOut& out, std::span<const Value> matrix, std::uint32_t width,
                const PixelTextsOf<Value>& texts) {
  // With no width `start` would never move on and the loop would not end.
  if (width == 0) return;
  // Only whole rows are written: 10 entries of width 4 give rows at 0 and 4, and the last 2 are
  // left out.
  for (std::size_t start = 0; start + width <= matrix.size(); start += width) {
    texts.put_joined(out, matrix.data() + start, width);
    out.put('\n');
  }
}

// The text of an intensity after a comma.
void csv_integer_item(TextOut& t, std::int64_t v) {
  // The extra character is for the comma, so the number still has its full room. For -42 the end
  // is text + 4, and the comma counts in the length.
  char text[kNumberRoom + 1] = {','};
  t.put(std::string_view(text, static_cast<std::size_t>(put_number(text + 1, v) - text)));
}

}  // namespace

void write_csv_field(TextOut& out, std::string_view field) { out.put(csv_field(field)); }

void write_csv_profile_header(TextOut& out, bool columns, TableValues values, bool file_column) {
  if (file_column) out.put("file,");
  out.put(columns ? "column" : "row");
  switch (values) {
    case TableValues::intensity:
      out.put(",intensity\n");
      break;
    case TableValues::normalised:
      out.put(",normalised\n");
      break;
    case TableValues::both:
      out.put(",intensity,normalised\n");
      break;
  }
}

void write_csv_profile_lines(TextOut& out, TableValues values,
                             std::span<const std::int64_t> profile,
                             std::span<const double> normalised, std::int64_t first_number) {
  profile_lines(out, {}, values, profile, normalised, first_number);
}

void write_csv_profile_lines(TextOut& out, std::string_view file_name, TableValues values,
                             std::span<const std::int64_t> profile,
                             std::span<const double> normalised, std::int64_t first_number) {
  // Quoted once for all lines. An empty name still gives a lone comma, so the lines keep their
  // file column.
  const std::string prefix = csv_field(file_name) + ',';
  profile_lines(out, prefix, values, profile, normalised, first_number);
}

void write_csv_pixels(TextOut& out, PixelView matrix, std::uint32_t width) {
  std::visit(
      [&](auto m) {
        using Value = typename decltype(m)::value_type;
        pixel_rows(out, m, width,
                   PixelTextsOf<Value>(m, [](TextOut& t, Value v) { csv_integer_item(t, v); }));
      },
      matrix);
}

PixelTexts csv_pixel_texts(std::int16_t low, std::int16_t high) {
  return PixelTexts(low, high, [](TextOut& t, std::int16_t v) { csv_integer_item(t, v); });
}

// `rows` must hold whole rows, as a part row at the end of a band is dropped, and `texts` must
// cover every intensity in it.
void write_csv_pixel_rows(TextOut& out, std::span<const std::int16_t> rows, std::uint32_t width,
                          const PixelTexts& texts) {
  pixel_rows(out, rows, width, texts);
}

void write_csv_normalised_pixels(TextOut& out, PixelView matrix, std::uint32_t width,
                                 std::int64_t divisor) {
  std::visit(
      [&](auto m) {
        using Value = typename decltype(m)::value_type;
        pixel_rows(out, m, width, PixelTextsOf<Value>(m, [&](TextOut& t, Value v) {
                     char text[kNumberRoom + 1] = {','};
                     const char* end = put_number(text + 1, normalised_value(v, divisor));
                     t.put(std::string_view(text, static_cast<std::size_t>(end - text)));
                   }));
      },
      matrix);
}

}  // namespace lumeter
