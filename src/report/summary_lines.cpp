#include "report/summary_lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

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

void write_summary_header(TextOut& out, bool csv, bool micrometres) {
  static constexpr std::string_view kNames[] = {
      "file",           "width",          "height",      "total",         "peak",
      "peak_x",         "peak_y",         "saturated",   "background",    "noise",
      "centroid_x",     "centroid_y",     "d4sigma",     "d4sigma_x",     "d4sigma_y",
      "centroid_x_err", "centroid_y_err", "d4sigma_err", "d4sigma_x_err", "d4sigma_y_err",
      "azimuth",        "ellipticity",    "fwhm_x",      "fwhm_y",        "fringe_spacing",
      "fringe_angle",   "period_x",       "period_y",    "visibility",    "fringe_phase",
      "flags"};
  static constexpr std::string_view kLengths[] = {
      "centroid_x",     "centroid_y",     "d4sigma",        "d4sigma_x",     "d4sigma_y",
      "centroid_x_err", "centroid_y_err", "d4sigma_err",    "d4sigma_x_err", "d4sigma_y_err",
      "fwhm_x",         "fwhm_y",         "fringe_spacing", "period_x",      "period_y"};
  const char separator = csv ? ',' : '\t';
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (i != 0) out.put(separator);
    out.put(kNames[i]);
    if (micrometres &&
        std::find(std::begin(kLengths), std::end(kLengths), kNames[i]) != std::end(kLengths)) {
      out.put("_um");
    }
  }
  out.put('\n');
}

void write_caustic_header(TextOut& out, bool csv) {
  out.put(csv ? "axis,d0_um,z0_mm,zr_mm,theta_mrad,m2,residual,n,flags\n"
              : "axis\td0_um\tz0_mm\tzr_mm\ttheta_mrad\tm2\tresidual\tn\tflags\n");
}

void write_caustic_line(TextOut& out, const CausticFit& fit, bool csv) {
  const char separator = csv ? ',' : '\t';
  out.put(fit.axis);
  char field[kFieldRoom];
  for (const double value : {fit.d0, fit.z0, fit.zr, fit.theta, fit.m2, fit.residual}) {
    out.put(separator);
    out.put(std::string_view(
        field, static_cast<std::size_t>(put_double(field, field + sizeof field, value) - field)));
  }
  out.put(separator);
  out.put(std::string_view(
      field,
      static_cast<std::size_t>(std::to_chars(field, field + sizeof field, fit.n).ptr - field)));
  out.put(separator);
  for (std::size_t i = 0; i < fit.flags.size(); ++i) {
    if (i != 0) out.put(';');
    out.put(fit.flags[i]);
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
  const Beam& b = s.beam;
  const Fringes& f = s.fringes;
  const double doubles[] = {b.background,     b.noise,       b.centroid_x,    b.centroid_y,
                            b.d4sigma,        b.d4sigma_x,   b.d4sigma_y,     b.centroid_x_err,
                            b.centroid_y_err, b.d4sigma_err, b.d4sigma_x_err, b.d4sigma_y_err,
                            b.azimuth,        b.ellipticity, b.fwhm_x,        b.fwhm_y,
                            f.spacing,        f.angle,       f.period_x,      f.period_y,
                            f.visibility,     f.phase};
  constexpr std::size_t kFields = 7 + std::size(doubles);
  char* const start = out.reserve(kFields * kFieldRoom);
  char* const end = start + kFields * kFieldRoom;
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
  *p++ = separator;
  out.commit(static_cast<std::size_t>(p - start));
  // Flags are words joined by ';': no CSV field needs quotes for them.
  // The bright bands of fringes found are not beams apart.
  Beam flagged = b;
  if (!std::isnan(f.spacing)) flagged.multiple_beams = false;
  std::string flags = beam_flags(flagged);
  for (const auto& [set, word] :
       {std::pair{f.no_dark_level, "no-dark-level"}, std::pair{s.missing.rows > 0, "cut-short"}}) {
    if (!set) continue;
    if (!flags.empty()) flags += ';';
    flags += word;
  }
  out.put(flags);
  out.put('\n');
}

}  // namespace lumeter
