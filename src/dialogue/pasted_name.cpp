#include "dialogue/pasted_name.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace lumeter {

std::string unpasted_name(std::string_view typed, std::string_view home) {
  const std::size_t first = typed.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  std::string_view name = typed.substr(first, typed.find_last_not_of(" \t") + 1 - first);

  if (name.size() >= 2 && (name.front() == '\'' || name.front() == '"') &&
      name.back() == name.front()) {
    return std::string(name.substr(1, name.size() - 2));
  }

  std::string result;
  result.reserve(name.size() + home.size());
  if (name.size() >= 2 && name[0] == '~' && name[1] == '/' && !home.empty()) {
    result = home;
    name.remove_prefix(1);
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A backslash stands for the character after it; one at the very end is
    // kept, as there is nothing for it to escape.
    if (name[i] == '\\' && i + 1 < name.size()) ++i;
    result += name[i];
  }
  return result;
}

std::string home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // getpwuid_r with a buffer of our own: nothing static is left behind.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

}  // namespace lumeter
