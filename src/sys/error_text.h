// The words a message gives for an error number.
#pragma once

namespace lumeter {

// strerror's text, but for EFBIG, which a write past the process's file size
// limit (ulimit -f) gives: "File too large" would blame the file.
const char* error_text(int error);

}  // namespace lumeter
