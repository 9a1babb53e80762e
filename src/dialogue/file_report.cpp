#include "dialogue/file_report.h"

#include <new>
#include <span>

#include "dialogue/console.h"
#include "dialogue/run_state.h"
#include "report/report_format.h"

namespace lumeter {
namespace {

constexpr const char* kValuesPrompt = "Output Normalised intensity or Intensity (n/i): ";

// How a column or row profile is written: a table of some of its values, or
// a list of the intensities or of the normalised values.
struct ProfileReportForm {
  bool list = false;
  TableValues values = TableValues::both;
  bool intensities = false;
};

TableValues table_values_of(char letter) {
  switch (letter) {
    case 'n':
      return TableValues::normalised;
    case 'i':
      return TableValues::intensity;
    default:
      return TableValues::both;
  }
}

ProfileReportForm ask_profile_report_form() {
  ProfileReportForm form;
  form.list = ask_yes_no("Output as Mathematica style array (y/n): ");
  if (!form.list) {
    form.values = table_values_of(
        ask_choice('n', 'i', 'b', "Output Normalised intensity, Intensity or Both (n/i/b): "));
  } else {
    form.intensities = ask_either('n', 'i', kValuesPrompt) == 'i';
  }
  return form;
}

void write_profile_file_report(TextOut& out, const ProfileReportForm& form) {
  RunState& s = state;
  const std::span<const std::int64_t> profile(s.profile);
  const std::span<const double> normalised(s.normalised_profile);
  if (!form.list) {
    out.put(line_number_heading(s.analysis_mode == 'c'));
    write_profile_table(out, form.values, profile, normalised);
  } else if (form.intensities) {
    write_profile_list(out, profile);
  } else {
    write_profile_list(out, normalised);
  }
}

}  // namespace

void write_file_report() {
  RunState& s = state;
  const bool profile = s.analysis_mode == 'c' || s.analysis_mode == 'r';
  ProfileReportForm profile_form;
  PixelReportForm pixel_form;
  if (profile) {
    profile_form = ask_profile_report_form();
  } else {
    pixel_form = ask_pixel_report_form();
  }

  // Only data that reached the file is confirmed; a report that could not be
  // completed, for want of disk or of memory, leaves the file as it was.
  bool written = false;
  try {
    s.output_stream->begin();
    TextOut& out = s.output_stream->text();
    write_report_header(out, s.input_name, s.image_width, s.image_height);
    if (profile) {
      write_profile_file_report(out, profile_form);
    } else {
      write_pixel_file_report(out, pixel_form);
    }
    out.put('\n');
    written = s.output_stream->commit();
  } catch (const std::bad_alloc&) {
    written = false;
  }
  s.output_stream.reset();
  say(written ? "Data successfully written to file " : "Error. Data could not be written to file ");
  say(s.output_name);
  say("\n\n");
}

PixelReportForm ask_pixel_report_form() {
  PixelReportForm form;
  form.intensities = ask_either('n', 'i', kValuesPrompt) == 'i';
  form.array = ask_yes_no("Output as Mathematica style 2d array? (y/n): ");
  return form;
}

void write_pixel_file_report(TextOut& out, const PixelReportForm& form) {
  RunState& s = state;
  const auto width = static_cast<std::uint32_t>(s.image_width);
  const std::span<const Intensity> raw(s.intensity_matrix);
  if (form.array) {
    form.intensities ? write_pixel_array(out, raw, width)
                     : write_normalised_pixel_array(out, raw, width, s.matrix_divisor);
  } else {
    form.intensities ? write_pixel_grid(out, raw, width)
                     : write_normalised_pixel_grid(out, raw, width, s.matrix_divisor);
  }
}

}  // namespace lumeter
