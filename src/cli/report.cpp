/*
 * Turns one measurement into report text and a --name template into the name of the file that text
 * goes to. The writing half chooses between the CSV writers and the file report writer and hands
 * both the same views of the measurement. The naming half rests on a single parser: it is run once
 * to check a template and again to expand it, so both uses read the grammar alike.
 */
#include "cli/report.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "report/csv_format.h"
#include "report/report_format.h"

namespace lumeter::cli {
void write_report(TextOut& out, const Options& options, const std::string& bitmap,
                  const Measurement& m, const ReportPlace& place) {
  const bool columns = options.pass.mode == Mode::columns;
  const bool intensities = options.values == TableValues::intensity;
  const std::span<const ProfileValue> profile(m.profile);
  const std::span<const Normalised> normalised_profile(m.normalised_profile);
  const PixelView matrix = m.matrix.view();
  const ProfileValue divisor = m.matrix_divisor;
  // A region's columns and rows keep the whole picture's numbers.
  const std::int64_t first_number = std::int64_t{columns ? m.first_column : m.first_row} + 1;

  if (options.format == Format::csv) {
    if (options.pass.mode == Mode::pixels) {
      // A pixel matrix ignores place: it gets neither a header line nor a file column.
      intensities ? write_csv_pixels(out, matrix, m.width)
                  : write_csv_normalised_pixels(out, matrix, m.width, divisor);
      return;
    }
    const TableValues values = options.values;
    // The header takes the same values and file column choice as the lines below, so that the two
    // agree.
    if (place.csv_header) write_csv_profile_header(out, columns, values, place.file_column);
    if (place.file_column) {
      write_csv_profile_lines(out, bitmap, values, profile, normalised_profile, first_number);
    } else {
      write_csv_profile_lines(out, values, profile, normalised_profile, first_number);
    }
    return;
  }

  // The dialogue's file report for the same answers.
  FileReportForm form;
  form.values = options.values;
  switch (options.format) {
    case Format::list:
      form.shape = FileReportShape::list;
      break;
    case Format::grid:
      form.shape = FileReportShape::grid;
      break;
    case Format::array:
      form.shape = FileReportShape::array;
      break;
    case Format::table:
    // CSV has returned above, so this label only lets the switch name it.
    case Format::csv:
      form.shape = FileReportShape::table;
      break;
  }
  FileReportData data{bitmap,
                      static_cast<std::int32_t>(m.picture_width),
                      static_cast<std::int32_t>(m.picture_height),
                      columns,
                      profile,
                      normalised_profile,
                      matrix,
                      divisor};
  data.first_number = first_number;
  data.row_length = m.width;
  write_file_report(out, form, data);
}

namespace {

// `number` from 1, zero-padded to the digits of `count`.
std::string padded(std::size_t number, std::size_t count) {
  const std::string text = std::to_string(number);
  const std::size_t width = std::to_string(count).size();
  // Of 120, number 7 becomes 007 and 120 stays as it is. The comparison comes first because the
  // unsigned subtraction would wrap for a number longer than the count.
  return std::string(width > text.size() ? width - text.size() : 0, '0') + text;
}

// A piece stores an index into this array, while report_name compares the names, so a field added
// here expands to nothing until it has a branch there.
constexpr std::string_view kFields[] = {"stem", "name", "index", "page", "ext", "mode"};

// A piece of a --name template: text as it stands, or the field of kFields
// numbered `field`.
struct NamePiece {
  std::string text;
  // Below 0 the piece is literal text; otherwise text stays empty.
  int field = -1;
};

// The one reading of the template's grammar: its pieces into `pieces`, or
// what is wrong with it.
std::string parse_name_template(std::string_view text, std::vector<NamePiece>& pieces) {
  pieces.clear();
  if (text.find('/') != std::string_view::npos) return "--name must not hold /";
  // Extends the last piece while it is text and starts a new one after a field, so a{stem}b gives
  // three pieces: a, field 0, b.
  const auto literal = [&](char c) {
    if (pieces.empty() || pieces.back().field >= 0) pieces.emplace_back();
    pieces.back().text += c;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A doubled brace is taken before a field is looked for: {{{stem} reads as a literal { and
    // then the field stem.
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      literal(c);
      ++i;
      continue;
    }
    // A single } outside a field also ends up here and stands for itself.
    if (c != '{') {
      literal(c);
      continue;
    }
    // With no closing brace the field runs to the end of the text, and the message repeats it
    // without one: {stem gives "unknown field {stem in --name".
    const std::size_t end = text.find('}', i);
    const std::string_view field =
        text.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
    const auto known = std::find(std::begin(kFields), std::end(kFields), field);
    if (end == std::string_view::npos || known == std::end(kFields)) {
      std::string error = "unknown field {";
      error += field;
      if (end != std::string_view::npos) error += '}';
      error += " in --name";
      return error;
    }
    pieces.push_back({"", static_cast<int>(known - std::begin(kFields))});
    // The loop's own increment then steps past the closing brace.
    i = end;
  }
  return "";
}

}  // namespace

std::string name_template_error(std::string_view text) {
  std::vector<NamePiece> pieces;
  return parse_name_template(text, pieces);
}

std::string report_name(const Options& options, const std::string& bitmap, std::size_t index,
                        std::uint32_t page, std::uint32_t pages) {
  const std::size_t slash = bitmap.rfind('/');
  const std::string name = slash == std::string::npos ? bitmap : bitmap.substr(slash + 1);
  std::string stem = name;
  const std::size_t dot = stem.rfind('.');
  // A dot in first place begins no extension: .png keeps .png as its stem, while beam.tar.gz gives
  // beam.tar.
  if (dot != std::string::npos && dot != 0) stem.resize(dot);
  // Without a template: the stem, then the page of a file of several.
  const std::string_view text = !options.name_template.empty()
                                    ? std::string_view(options.name_template)
                                : pages > 1 ? std::string_view("{stem}-{page}.{ext}")
                                            : std::string_view("{stem}.{ext}");
  // The options were checked: the template reads.
  std::vector<NamePiece> pieces;
  parse_name_template(text, pieces);
  std::string out;
  for (const NamePiece& piece : pieces) {
    if (piece.field < 0) {
      out += piece.text;
      continue;
    }
    const std::string_view field = kFields[piece.field];
    if (field == "stem") out += stem;
    if (field == "name") out += name;
    // index counts from 0, so the third of 12 bitmaps becomes 03.
    if (field == "index") out += padded(index + 1, options.bitmaps.size());
    if (field == "page" && pages > 1) out += padded(page + 1, pages);
    if (field == "ext") out += options.format == Format::csv ? "csv" : "txt";
    if (field == "mode") {
      out += options.pass.mode == Mode::columns ? "columns"
             : options.pass.mode == Mode::rows  ? "rows"
                                                : "pixels";
    }
  }
  return out;
}

}  // namespace lumeter::cli
