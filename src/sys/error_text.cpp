/*
 * Answers EFBIG with its own wording and leaves other numbers to strerror.
 */
#include "sys/error_text.h"

#include <cerrno>
#include <cstring>

namespace lumeter {

const char* error_text(int error) {
  if (error == EFBIG) return "file size limit exceeded";
  return std::strerror(error);
}

}  // namespace lumeter
