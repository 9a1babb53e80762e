// lumeter: measures light intensity in 24-bit BMP images, interactively.
#include "run/main_loop.h"

int main() { return lumeter::finish_standard_output(lumeter::main_loop()); }
