// File names as they arrive at a terminal: dragged from a file manager they
// come quoted and with a blank after them, or with shell backslash escapes;
// people type a home directory as ~/.
#pragma once

#include <string>
#include <string_view>

namespace lumeter {

// The name a shell would make of `typed`: blanks and tabs around it removed,
// then one pair of matching '…' or "…" around the rest removed; or else, for
// a name without such quotes, a leading ~/ put as `home` (when it is not
// empty) and backslash escapes undone. May be `typed` itself.
std::string unpasted_name(std::string_view typed, std::string_view home);

// The user's home directory: HOME, or the password database's entry when HOME
// is unset or empty; empty when neither says.
std::string home_directory();

}  // namespace lumeter
