// lumeter: measures light intensity in 24-bit BMP images, interactively.
#include "run/main_loop.h"

int main() { return lumeter::main_loop(); }
