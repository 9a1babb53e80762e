#include "dialogue/output_selection.h"

#include "dialogue/console.h"
#include "dialogue/line_editor.h"
#include "dialogue/run_state.h"
#include "report/output_file.h"

namespace lumeter {

bool choose_output() {
  RunState& s = state;
  s.output_stream.reset();
  for (;;) {
    say("Output file name (leave blank to output to screen): ");
    if (!read_file_name(s.output_name)) throw EndOfInput{1};
    remember_file_name(s.output_name);
    if (s.output_name.empty()) return false;

    // Existence is the file system's answer, so a file that cannot be read is
    // still never emptied without asking.
    if (!path_exists(s.output_name)) {
      say("Attempting to create file: ");
      say(s.output_name);
      say("\n");
      // Created only if it still does not exist, whatever appeared meanwhile.
      s.output_stream = OutputFile::open(s.output_name, OutputFile::Mode::create_new);
      if (s.output_stream) {
        say("Done.\n");
        return true;
      }
      say("Error. Output file could not be opened. Please try again.\n");
      continue;
    }

    say("File ");
    say(s.output_name);
    say(" already exists.\n");
    const char answer = ask_choice('o', 'a', 'c', "Overwrite, Append or Choose again (o/a/c): ");
    if (answer == 'c') continue;
    s.output_stream = OutputFile::open(
        s.output_name, answer == 'o' ? OutputFile::Mode::overwrite : OutputFile::Mode::append);
    if (!s.output_stream) {
      say("Error: Output file could not be opened, please try again.\n");
      continue;
    }
    return true;
  }
}

}  // namespace lumeter
