// Making a directory and its parents, as mkdir -p does.
#pragma once

#include <string>

namespace lumeter {

// Makes `path` and every parent of it that is missing, each with mode 0777
// less the umask. True when `path` is a directory at the end (made now or
// there before); false with errno set when a part of it cannot be made, or
// exists as something else than a directory (ENOTDIR).
bool make_directories(const std::string& path);

}  // namespace lumeter
