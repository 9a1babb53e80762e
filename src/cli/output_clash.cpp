#include "cli/output_clash.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace lumeter::cli {
namespace {

// Links followed at most, as the kernel's path walk does.
constexpr int kMostLinks = 40;

bool is_output(FileRole role) { return role >= FileRole::report; }

std::string described(FileRole role, const std::string& path) {
  switch (role) {
    case FileRole::bitmap:
      return "the bitmap " + path;
    case FileRole::dark_frame:
      return "the dark frame " + path;
    case FileRole::positions:
      return "the positions file " + path;
    case FileRole::report:
      return "the report " + path;
    case FileRole::table:
      return "the table " + path;
    case FileRole::plot:
      return "the plot " + path;
  }
  return path;
}

// The real path of `path`, a file there; empty when there is none.
std::string real_path(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
  return real ? std::string(real.get()) : std::string();
}

// The target of the link `path`, relative to the link's folder; empty when
// it is not a link.
std::string link_target(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return {};
  std::string to(target, static_cast<std::size_t>(length));
  if (to.front() == '/') return to;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
}

}  // namespace

std::string resolved_path(const std::string& path, bool follow) {
  std::string named = path;
  for (int i = 0; follow && i < kMostLinks; ++i) {
    std::string target = link_target(named);
    if (target.empty()) break;
    named = std::move(target);
  }
  std::vector<std::string> names;
  for (std::size_t from = 0; from <= named.size();) {
    std::size_t to = named.find('/', from);
    if (to == std::string::npos) to = named.size();
    if (to > from) names.push_back(named.substr(from, to - from));
    from = to + 1;
  }
  const bool absolute = named.starts_with('/');
  // The longest beginning of the path that is there, resolved.
  std::size_t there = names.size();
  std::string resolved;
  for (;;) {
    std::string folder = absolute ? "/" : there == 0 ? "." : "";
    for (std::size_t i = 0; i < there; ++i) {
      if (i > 0) folder += '/';
      folder += names[i];
    }
    resolved = real_path(folder);
    if (!resolved.empty() || there == 0) break;
    --there;
  }
  if (resolved.empty()) resolved.assign(1, absolute ? '/' : '.');
  for (std::size_t i = there; i < names.size(); ++i) {
    if (names[i] == ".") continue;
    if (names[i] == "..") {
      const std::size_t slash = resolved.rfind('/');
      resolved.erase(slash == 0 ? 1 : slash);
      continue;
    }
    if (!resolved.ends_with('/')) resolved += '/';
    resolved += names[i];
  }
  return resolved;
}

template <class Key>
void OutputClash::check(std::map<Key, Seen>& seen, const Key& key, const Seen& file, bool keep) {
  const auto [at, added] = keep ? seen.emplace(key, file) : std::pair{seen.find(key), false};
  if (added || at == seen.end() || !found_.empty()) return;
  const Seen& before = at->second;
  if (!is_output(file.role) && !is_output(before.role)) return;
  if (file.made_up && before.made_up && file.path == before.path) return;
  // An output replaces an input; of two outputs, the one written later
  // replaces the other.
  const bool file_later =
      !is_output(before.role) || (is_output(file.role) && file.role >= before.role);
  const Seen& later = file_later ? file : before;
  const Seen& earlier = file_later ? before : file;
  found_ =
      described(later.role, later.path) + " would replace " + described(earlier.role, earlier.path);
}

void OutputClash::input(FileRole role, const std::string& path) {
  struct stat info {};
  const int known = path == "-" && role == FileRole::bitmap ? ::fstat(STDIN_FILENO, &info)
                                                            : ::stat(path.c_str(), &info);
  if (known != 0 || !S_ISREG(info.st_mode)) return;
  check(by_identity_, {info.st_dev, info.st_ino}, {role, path, false}, true);
}

void OutputClash::output(FileRole role, const std::string& path, bool made_up) {
  struct stat info {};
  const Seen file{role, path, made_up};
  if ((made_up ? ::lstat(path.c_str(), &info) : ::stat(path.c_str(), &info)) == 0) {
    if (!S_ISREG(info.st_mode)) return;
    // Two names made up are one file only through a hard link.
    check(by_identity_, {info.st_dev, info.st_ino}, file, !made_up || info.st_nlink > 1);
    return;
  }
  if (!made_up) {
    check(by_path_, resolved_path(path, true), file, true);
    return;
  }
  // Names made up are not kept by path, and a million of them in one folder
  // are resolved as that folder once.
  if (by_path_.empty()) return;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (folder != made_up_folder_) {
    made_up_folder_ = folder;
    made_up_resolved_ = resolved_path(folder, false);
    if (!made_up_resolved_.ends_with('/')) made_up_resolved_ += '/';
  }
  check(by_path_, made_up_resolved_ + path.substr(slash + 1), file, false);
}

}  // namespace lumeter::cli
