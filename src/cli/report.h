// The text of a command-line report: the dialogue's file report for the
// same choices, or CSV.
#pragma once

#include <string>
#include <string_view>

#include "cli/options.h"
#include "measure/measure.h"
#include "report/text_out.h"

namespace lumeter::cli {

// How one report sits among others: with a CSV header line or without (the
// later bitmaps of one table, an append to a non-empty file), with the
// bitmap's name as a first CSV column.
struct ReportPlace {
  bool csv_header = true;
  bool file_column = false;
};

// Writes the report on `bitmap` (the name as given) into `out`.
void write_report(TextOut& out, const Options& options, const std::string& bitmap,
                  const Measurement& m, const ReportPlace& place);

// The name of the report on `bitmap` in a directory: its base name with the
// last extension replaced by .txt (.csv for csv), or that added.
// Page `page` (from 0) of a file of `pages` pictures, more than one, adds
// "-N" to the stem, N from 1 zero-padded to the digits of `pages`.
std::string report_name(const std::string& bitmap, Format format, std::uint32_t page = 0,
                        std::uint32_t pages = 1);

// The same by the --name template of `options`, for the bitmap at `index`
// (from 0) of the command line: {stem} (the name without its folder and
// extension), {name} (with the extension), {index} (from 1, zero-padded to
// the digits of the count), {page} (as above; empty for a file of one
// picture), {ext}, {mode} (columns, rows or pixels), {{ and }}. Without a
// template, the name above.
std::string report_name(const Options& options, const std::string& bitmap, std::size_t index,
                        std::uint32_t page = 0, std::uint32_t pages = 1);

// What is wrong with a --name template ("--name must not hold /", "unknown
// field {x} in --name"), or empty.
std::string name_template_error(std::string_view text);

}  // namespace lumeter::cli
