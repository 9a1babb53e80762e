// The not-a-number of a 0/0 as this platform's printf writes it: "-nan" on
// x86-64, whose default NaN has its sign bit set, "nan" on 64-bit ARM.
#pragma once

#include <cstdio>
#include <string>

namespace lumeter::testing {

// printf's %g of a 0/0 divided at run time on this processor (the volatile
// zero keeps the compiler from folding it by its own rules), left-justified
// in a field of `width` characters.
inline std::string nan_text(int width = 0) {
  volatile double zero = 0.0;
  char text[32];
  std::snprintf(text, sizeof text, "%-*g", width, zero / zero);
  return text;
}

}  // namespace lumeter::testing
