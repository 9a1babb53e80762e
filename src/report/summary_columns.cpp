/*
 * Tables that map a measured frame, or the caustic fit of one axis, to the cells of an output
 * line. Each row pairs a column's name, unit and type with a function that takes the value out of
 * the Summary or CausticFit it is given. The line writers walk the spans returned here and call
 * the function that the row's type names, so the order of the rows is the order of the cells.
 * Lookup by name goes through one shared search, and the summary's flags cell is put together by
 * summary_flags at the end.
 */
#include "report/summary_columns.h"

#include <cmath>
#include <iterator>
#include <utility>

namespace lumeter {
namespace {

using U = ColumnUnit;
using T = ColumnType;
using P = SeriesPanel;
using L = BeamLegend;

// Makes a row for a whole number. Its unit is count, so the heading stays the same in a summary in
// micrometres: peak_x never becomes peak_x_um, unlike centroid_x.
constexpr SummaryColumn integer(std::string_view name, std::int64_t (*value)(const Summary&)) {
  return {name, U::count, T::integer, value};
}
// The null pointers fill the slots for integer, count, words and text, because Column is
// initialised by position. A field added to Column ahead of the panel shifts these values, so this
// line has to change with it.
constexpr SummaryColumn number(std::string_view name, U unit, double (*value)(const Summary&),
                               P panel = P::none, L legend = L::none) {
  return {name, unit, T::number, nullptr, nullptr, value, nullptr, nullptr, panel, legend};
}

// In each row the type and the function that is set must agree: write_line calls the function the
// type names without a null test, except for text, where a missing function means the name it was
// given. A lambda converts to the function pointer only if its return type matches exactly, which
// is why the integer rows spell theirs out.
const SummaryColumn kColumns[] = {
    {"file", U::text, T::text},
    integer("width", [](const Summary& s) -> std::int64_t { return s.width; }),
    integer("height", [](const Summary& s) -> std::int64_t { return s.height; }),
    integer("total", [](const Summary& s) -> std::int64_t { return s.total; }),
    integer("peak", [](const Summary& s) -> std::int64_t { return s.peak; }),
    integer("peak_x", [](const Summary& s) -> std::int64_t { return s.peak_x; }),
    integer("peak_y", [](const Summary& s) -> std::int64_t { return s.peak_y; }),
    {"saturated", U::count, T::count, nullptr, [](const Summary& s) { return s.saturated; }},
    number("background", U::count, [](const Summary& s) { return s.beam.background; }),
    number("noise", U::count, [](const Summary& s) { return s.beam.noise; }),
    number(
        "centroid_x", U::length, [](const Summary& s) { return s.beam.centroid_x; }, P::centroid,
        L::always),
    number(
        "centroid_y", U::length, [](const Summary& s) { return s.beam.centroid_y; }, P::centroid,
        L::always),
    number(
        "d4sigma", U::length, [](const Summary& s) { return s.beam.d4sigma; }, P::widths,
        L::always),
    number(
        "d4sigma_x", U::length, [](const Summary& s) { return s.beam.d4sigma_x; }, P::widths,
        L::always),
    number(
        "d4sigma_y", U::length, [](const Summary& s) { return s.beam.d4sigma_y; }, P::widths,
        L::always),
    number("centroid_x_err", U::length, [](const Summary& s) { return s.beam.centroid_x_err; }),
    number("centroid_y_err", U::length, [](const Summary& s) { return s.beam.centroid_y_err; }),
    number("d4sigma_err", U::length, [](const Summary& s) { return s.beam.d4sigma_err; }),
    number("d4sigma_x_err", U::length, [](const Summary& s) { return s.beam.d4sigma_x_err; }),
    number("d4sigma_y_err", U::length, [](const Summary& s) { return s.beam.d4sigma_y_err; }),
    number(
        "azimuth", U::angle, [](const Summary& s) { return s.beam.azimuth; }, P::none, L::always),
    number(
        "ellipticity", U::count, [](const Summary& s) { return s.beam.ellipticity; }, P::none,
        L::always),
    number(
        "fwhm_x", U::length, [](const Summary& s) { return s.beam.fwhm_x; }, P::none, L::always),
    number(
        "fwhm_y", U::length, [](const Summary& s) { return s.beam.fwhm_y; }, P::none, L::always),
    number(
        "fringe_spacing", U::length, [](const Summary& s) { return s.fringes.spacing; },
        P::fringe_spacing, L::with_fringes),
    number("fringe_angle", U::angle, [](const Summary& s) { return s.fringes.angle; }),
    number("period_x", U::length, [](const Summary& s) { return s.fringes.period_x; }),
    number("period_y", U::length, [](const Summary& s) { return s.fringes.period_y; }),
    number(
        "visibility", U::count, [](const Summary& s) { return s.fringes.visibility; }, P::none,
        L::with_fringes),
    number(
        "fringe_phase", U::angle, [](const Summary& s) { return s.fringes.phase; },
        P::fringe_phase),
    {"flags", U::text, T::words, nullptr, nullptr, nullptr, summary_flags},
};

// Makes a row for a double of the fit. The names already carry their units, and
// write_caustic_header asks for headings without the micrometre suffix, so d0_um does not turn
// into d0_um_um although its unit is length.
constexpr CausticColumn fit_number(std::string_view name, U unit,
                                   double (*value)(const CausticFit&)) {
  return {name, unit, T::number, nullptr, nullptr, value};
}

// Its lengths are in micrometres and millimetres whatever the frames'
// units: the names say so.
const CausticColumn kCausticColumns[] = {
    {"axis", U::text, T::text, nullptr, nullptr, nullptr, nullptr,
     [](const CausticFit& f) { return std::string_view(f.axis); }},
    fit_number("d0_um", U::length, [](const CausticFit& f) { return f.d0; }),
    fit_number("z0_mm", U::length, [](const CausticFit& f) { return f.z0; }),
    fit_number("zr_mm", U::length, [](const CausticFit& f) { return f.zr; }),
    fit_number("theta_mrad", U::angle, [](const CausticFit& f) { return f.theta; }),
    fit_number("m2", U::count, [](const CausticFit& f) { return f.m2; }),
    fit_number("residual", U::count, [](const CausticFit& f) { return f.residual; }),
    {"n", U::count, T::count, nullptr,
     [](const CausticFit& f) { return static_cast<std::uint64_t>(f.n); }},
    {"flags", U::text, T::words, nullptr, nullptr, nullptr,
     [](const CausticFit& f) {
       // Separators go between words, not after them: two flags a and b give a;b, and a fit
       // without flags gives an empty field.
       std::string flags;
       for (const std::string& flag : f.flags) {
         if (!flags.empty()) flags += ';';
         flags += flag;
       }
       return flags;
     }},
};

// Searches a table from its first row for an exact match, as the table spells the name: d4sigma is
// found, d4sigma_um is not. The pointer leads into the static table, so the caller does not own it
// and it stays valid.
template <class Row, std::size_t N>
const Column<Row>* named(const Column<Row> (&columns)[N], std::string_view name) {
  for (const Column<Row>& column : columns) {
    if (column.name == name) return &column;
  }
  return nullptr;
}

}  // namespace

std::span<const SummaryColumn> summary_columns() { return kColumns; }

const SummaryColumn* summary_column(std::string_view name) { return named(kColumns, name); }

std::span<const CausticColumn> caustic_columns() { return kCausticColumns; }

const CausticColumn* caustic_column(std::string_view name) { return named(kCausticColumns, name); }

// Works on a copy of the beam, so that multiple_beams can be cleared for beam_flags while the
// caller's summary keeps it. A spacing of NaN stands for no fringes found, and the flag is then
// left as it was.
std::string summary_flags(const Summary& s) {
  // The bright bands of fringes found are not beams apart.
  Beam flagged = s.beam;
  if (!std::isnan(s.fringes.spacing)) flagged.multiple_beams = false;
  std::string flags = beam_flags(flagged);
  // The order of the pairs is the order of the words in the cell. With no word from the beam, no
  // dark level and 3 missing rows, the result is no-dark-level;cut-short.
  for (const auto& [set, word] : {std::pair{s.fringes.no_dark_level, "no-dark-level"},
                                  std::pair{s.missing.rows > 0, "cut-short"}}) {
    if (!set) continue;
    if (!flags.empty()) flags += ';';
    flags += word;
  }
  return flags;
}

}  // namespace lumeter
