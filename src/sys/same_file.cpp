/*
 * Takes device and inode from stat or fstat, so that names are compared by the file they lead to.
 */
#include "sys/same_file.h"

#include <sys/stat.h>

namespace lumeter {

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

std::optional<FileIdentity> identity_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// Two missing files do not match, though comparing the empty optionals directly would call them
// equal.
bool same_file(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) {
  return a && b && *a == *b;
}

bool same_file(const std::string& a, const std::string& b) {
  return same_file(identity_of(a), identity_of(b));
}

}  // namespace lumeter
