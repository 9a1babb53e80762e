/*
 * Asks how the report should look, then writes the measurement in the run's state to the output
 * stream that choose_output opened. The mode letter picks the questions: 'c' and 'r' lead to those
 * for a profile, any other letter to those for a pixel matrix. The stream must be open on entry
 * and is closed on return, whether or not the commit succeeded.
 */
#include "dialogue/file_report.h"

#include <new>
#include <span>

#include "dialogue/console.h"
#include "dialogue/run_state.h"
#include "report/report_format.h"

namespace lumeter {
namespace {

constexpr const char* kValuesPrompt = "Output Normalised intensity or Intensity (n/i): ";

// Any letter but n and i gives both; from the question below that can only be b, as ask_choice
// returns one of the letters it was given.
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

FileReportForm ask_profile_report_form() {
  FileReportForm form;
  if (!ask_yes_no("Output as Mathematica style array (y/n): ")) {
    form.shape = FileReportShape::table;
    form.values = table_values_of(
        ask_choice('n', 'i', 'b', "Output Normalised intensity, Intensity or Both (n/i/b): "));
  } else {
    form.shape = FileReportShape::list;
    form.values = ask_either('n', 'i', kValuesPrompt) == 'i' ? TableValues::intensity
                                                             : TableValues::normalised;
  }
  return form;
}

}  // namespace

void write_file_report() {
  RunState& s = state;
  const bool profile = s.analysis_mode == 'c' || s.analysis_mode == 'r';
  // Asked before begin(): when the input ends at a question, EndOfInput passes through here and
  // end_of_input drops the stream.
  const FileReportForm form = profile ? ask_profile_report_form() : ask_pixel_report_form();

  // Only data that reached the file is confirmed; a report that could not be
  // completed, for want of disk or of memory, leaves the file as it was.
  bool written = false;
  try {
    s.output_stream->begin();
    // The spans refer to the state's own vectors, so the measurement must stay in place until this
    // call returns; run_pass releases it afterwards.
    write_file_report(s.output_stream->text(), form,
                      {s.input_name, s.image_width, s.image_height, s.analysis_mode == 'c',
                       std::span<const ProfileValue>(s.measurement.profile),
                       std::span<const Normalised>(s.measurement.normalised_profile),
                       s.measurement.matrix.view(), s.measurement.matrix_divisor});
    written = s.output_stream->commit();
  } catch (const std::bad_alloc&) {
    written = false;
  }
  s.output_stream.reset();
  say(written ? "Data successfully written to file " : "Error. Data could not be written to file ");
  say(s.output_name);
  say("\n\n");
}

FileReportForm ask_pixel_report_form() {
  FileReportForm form;
  form.values =
      ask_either('n', 'i', kValuesPrompt) == 'i' ? TableValues::intensity : TableValues::normalised;
  form.shape = ask_yes_no("Output as Mathematica style 2d array? (y/n): ") ? FileReportShape::array
                                                                           : FileReportShape::grid;
  return form;
}

}  // namespace lumeter
