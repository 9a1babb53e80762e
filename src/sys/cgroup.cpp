#include "sys/cgroup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace lumeter {
namespace {

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool lists(std::string_view comma_list, std::string_view item) {
  for (const std::string_view entry : split(comma_list, ','))
    if (entry == item) return true;
  return false;
}

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Drops the trailing slashes, so that the root "/" becomes "".
std::string_view without_trailing_slash(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

struct CgroupMount {
  std::string root;         // the part of the hierarchy the mount shows
  std::string mount_point;  // where it shows it
};

// The cgroup mounts in mountinfo: v2 ones when `controller` is empty, else
// the v1 ones carrying that controller. A line reads
//   id parent major:minor root mount-point options [optional...] - type source super-options
std::vector<CgroupMount> cgroup_mounts(std::string_view mountinfo, std::string_view controller) {
  std::vector<CgroupMount> mounts;
  for_each_line(mountinfo, [&](std::string_view line) {
    const std::vector<std::string_view> fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 6 || dash - fields.begin() < 6 || fields.end() - dash < 4) return;
    const std::string_view type = dash[1];
    const std::string_view super_options = dash[3];
    const bool wanted = controller.empty() ? type == "cgroup2"
                                           : type == "cgroup" && lists(super_options, controller);
    if (wanted) mounts.push_back({unescape(fields[3]), unescape(fields[4])});
  });
  return mounts;
}

// This process's cgroup in the v2 hierarchy (`controller` empty), or in the
// v1 one holding that controller. A line of /proc/self/cgroup reads
// id:controllers:path, with "0::path" for v2.
std::optional<std::string> cgroup_path(std::string_view cgroups, std::string_view controller) {
  std::optional<std::string> found;
  for_each_line(cgroups, [&](std::string_view line) {
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos || found) return;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool wanted =
        controller.empty() ? id == "0" && controllers.empty() : lists(controllers, controller);
    if (wanted) found = std::string(line.substr(second + 1));
  });
  return found;
}

bool is_within(std::string_view path, std::string_view root) {
  return root.empty() || path == root ||
         (path.size() > root.size() && path.substr(0, root.size()) == root &&
          path[root.size()] == '/');
}

// The directory of the cgroup at `path` (as /proc/self/cgroup names it)
// under `mount`; nullopt when the path would lead out of the mount.
std::optional<CgroupDirs> locate(const CgroupMount& mount, std::string_view path) {
  path = without_trailing_slash(path);
  const std::string_view root = without_trailing_slash(mount.root);
  // Without a cgroup namespace the path starts with the mount's root; inside
  // one both are relative to the namespace, usually "/" and "/...".
  const std::string_view relative = is_within(path, root) ? path.substr(root.size()) : path;
  if (!relative.empty() && relative.front() != '/') return std::nullopt;
  for (const std::string_view part : split(relative, '/'))
    if (part == "..") return std::nullopt;
  const std::string_view mount_dir = without_trailing_slash(mount.mount_point);
  const auto or_root = [](std::string dir) { return dir.empty() ? std::string(1, '/') : dir; };
  return CgroupDirs{or_root(std::string(mount_dir)),
                    or_root(std::string(mount_dir).append(relative))};
}

}  // namespace

std::optional<CgroupDirs> find_cgroup(std::string_view mountinfo, std::string_view cgroups,
                                      std::string_view controller) {
  const std::optional<std::string> path = cgroup_path(cgroups, controller);
  if (!path) return std::nullopt;
  const std::vector<CgroupMount> mounts = cgroup_mounts(mountinfo, controller);
  if (mounts.empty()) return std::nullopt;
  const auto holding = std::find_if(mounts.begin(), mounts.end(), [&](const CgroupMount& m) {
    return is_within(without_trailing_slash(*path), without_trailing_slash(m.root));
  });
  return locate(holding != mounts.end() ? *holding : mounts.front(), *path);
}

std::string in_dir(const std::string& dir, std::string_view file) {
  return (dir == "/" ? std::string() : dir) + "/" + std::string(file);
}

// Reads a whole file with plain read(2): /proc and cgroup files report no
// size, so it reads until the end.
std::optional<std::string> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return text;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

const std::optional<OwnCgroupTexts>& own_cgroup_texts() {
  static const std::optional<OwnCgroupTexts> texts = []() -> std::optional<OwnCgroupTexts> {
    std::optional<std::string> mountinfo = read_whole_file("/proc/self/mountinfo");
    std::optional<std::string> cgroups = read_whole_file("/proc/self/cgroup");
    if (!mountinfo || !cgroups) return std::nullopt;
    return OwnCgroupTexts{std::move(*mountinfo), std::move(*cgroups)};
  }();
  return texts;
}

}  // namespace lumeter
