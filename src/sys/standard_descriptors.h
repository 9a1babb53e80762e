// The three standard descriptors, made safe to rely on before anything else
// is opened.
#pragma once

namespace lumeter {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open, as
// careful Unix tools do: otherwise the first file the program opens takes
// that number, and its prompts, messages or reports land in a report file.
// Each is opened the other way round (standard input for writing, output
// and error for reading), so that using it still fails with EBADF as with
// the closed descriptor: text for a closed standard output is lost and said
// to be, not taken as written. Returns false when one could not be opened
// (the caller carries on).
bool open_standard_descriptors();

}  // namespace lumeter
