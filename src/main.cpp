// lumeter: measures light intensity in camera pictures (BMP, PNG, TIFF, PGM
// and PPM), as a dialogue or, given arguments, from the command line.
#include "cli/command_line.h"
#include "dialogue/main_loop.h"
#include "measure/pass_parts.h"
#include "sys/processors.h"
#include "sys/standard_descriptors.h"

int main(int argc, char** argv) {
  lumeter::open_standard_descriptors();
  if (argc > 1) return lumeter::cli::run_command_line(argc, argv);
  lumeter::allow_pass_threads(lumeter::usable_processors());
  return lumeter::finish_standard_output(lumeter::main_loop());
}
