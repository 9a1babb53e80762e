// Whether two names, or a name and an open file, are one file: the same
// device and inode, whatever the paths, links or folders that lead there.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace lumeter {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file `path` names, symbolic links followed; nullopt when there is none
// (or it cannot be looked at).
std::optional<FileIdentity> identity_of(const std::string& path);
// The file open on descriptor `fd`.
std::optional<FileIdentity> identity_of(int fd);

// Whether `a` and `b` both name a file and it is the same one.
bool same_file(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b);
bool same_file(const std::string& a, const std::string& b);

}  // namespace lumeter
