// lumeter: measures light intensity in 24-bit BMP images, as a dialogue or,
// given arguments, from the command line.
#include "analysis/pass_parts.h"
#include "analysis/processors.h"
#include "cli/command_line.h"
#include "report/standard_descriptors.h"
#include "run/main_loop.h"

int main(int argc, char** argv) {
  lumeter::open_standard_descriptors();
  if (argc > 1) return lumeter::cli::run_command_line(argc, argv);
  lumeter::allow_pass_threads(lumeter::usable_processors());
  return lumeter::finish_standard_output(lumeter::main_loop());
}
