// File names as one-line texts: a name may hold any byte but '/' and NUL,
// and a tab or a line end in it would shift the columns of a tab-separated
// table or split a message in two.
#pragma once

#include <string>
#include <string_view>

namespace lumeter {

// `name` with each tab, line feed, carriage return and backslash written as
// \t, \n, \r and \\; every other byte as it is.
std::string escaped_name(std::string_view name);

}  // namespace lumeter
