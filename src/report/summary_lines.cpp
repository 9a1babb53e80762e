#include "report/summary_lines.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "report/csv_format.h"
#include "report/escaped_name.h"

namespace lumeter {
namespace {

char* put_double(char* p, char* end, double value) {
  if (std::isnan(value)) {
    *p++ = 'n';
    *p++ = 'a';
    *p++ = 'n';
    return p;
  }
  return std::to_chars(p, end, value).ptr;
}

// Room for any field but the file name: 20 digits and a sign, or a double's
// 24 characters, and the separator.
constexpr std::size_t kFieldRoom = 32;

}  // namespace

void write_summary_header(TextOut& out, bool csv) {
  static constexpr std::string_view kNames[] = {
      "file",   "width",     "height",       "total",      "peak",      "peak_x",
      "peak_y", "saturated", "centroid_x",   "centroid_y", "d4sigma_x", "d4sigma_y",
      "fwhm_x", "fwhm_y",    "visibility_x", "period_x"};
  const char separator = csv ? ',' : '\t';
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (i != 0) out.put(separator);
    out.put(kNames[i]);
  }
  out.put('\n');
}

void write_summary_line(TextOut& out, std::string_view file, const Summary& s, bool csv) {
  const char separator = csv ? ',' : '\t';
  if (csv) {
    write_csv_field(out, file);
  } else {
    // A tab or line end in the name would shift the table's columns.
    out.put(escaped_name(file));
  }
  const std::int64_t integers[] = {s.width, s.height, s.total, s.peak, s.peak_x, s.peak_y};
  const double doubles[] = {s.centroid_x, s.centroid_y, s.d4sigma_x,    s.d4sigma_y,
                            s.fwhm_x,     s.fwhm_y,     s.visibility_x, s.period_x};
  char* const start = out.reserve(16 * kFieldRoom);
  char* const end = start + 16 * kFieldRoom;
  char* p = start;
  for (std::int64_t value : integers) {
    *p++ = separator;
    p = std::to_chars(p, end, value).ptr;
  }
  *p++ = separator;
  p = std::to_chars(p, end, s.saturated).ptr;
  for (double value : doubles) {
    *p++ = separator;
    p = put_double(p, end, value);
  }
  *p++ = '\n';
  out.commit(static_cast<std::size_t>(p - start));
}

}  // namespace lumeter
