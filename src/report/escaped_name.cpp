/*
 * Rewrites a name byte by byte so that it stays within one line and one column.
 */
#include "report/escaped_name.h"

namespace lumeter {

std::string escaped_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      // Doubled, so that a backslash before a t is not taken for a tab.
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace lumeter
