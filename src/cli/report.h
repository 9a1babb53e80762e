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

// The name of the report on `bitmap`, the one at `index` (from 0) of the
// command line, in a directory, by the --name template of `options`:
// {stem} (the name without its folder and last extension), {name} (with
// the extension), {index} (from 1, zero-padded to the digits of the
// count), {page} (page `page` from 1 of a file of `pages` pictures,
// zero-padded to the digits of `pages`; empty for a file of one), {ext}
// (txt, or csv for csv), {mode} (columns, rows or pixels), {{ and }}.
// Without a template, {stem}.{ext}, and {stem}-{page}.{ext} for a file of
// several pictures.
std::string report_name(const Options& options, const std::string& bitmap, std::size_t index,
                        std::uint32_t page = 0, std::uint32_t pages = 1);

// What is wrong with a --name template ("--name must not hold /", "unknown
// field {x} in --name"), or empty.
std::string name_template_error(std::string_view text);

}  // namespace lumeter::cli
