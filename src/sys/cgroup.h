// The control groups this process is in, as /proc/self/mountinfo and
// /proc/self/cgroup tell them: where its cgroup's control files are, for the
// memory limit and the CPU quota alike.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumeter {

// Reads a whole file; nullopt when it is missing or unreadable.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// Reads a whole file with plain read(2): /proc and cgroup files report no
// size, so it reads until the end.
std::optional<std::string> read_whole_file(const std::string& path);

// This process's /proc/self/mountinfo and /proc/self/cgroup, read at the
// first call and kept: neither changes while a run goes on, and the kernel
// writes mountinfo out afresh at each read, which costs more than the rest
// of a small run's set-up. Nullopt when either cannot be read.
struct OwnCgroupTexts {
  std::string mountinfo;
  std::string cgroups;
};
const std::optional<OwnCgroupTexts>& own_cgroup_texts();

struct CgroupDirs {
  std::string mount_dir;   // the top of the hierarchy this process can see
  std::string cgroup_dir;  // this process's cgroup, at or below mount_dir
};

// The directories of this process's cgroup, from the text of mountinfo and
// of /proc/self/cgroup: in the v2 hierarchy when `controller` is empty,
// else in the v1 hierarchy carrying that controller ("memory", "cpu"). The
// first mount whose root holds the cgroup's path is taken, else the first
// mount; nullopt when there is none, or the path would lead out of it.
std::optional<CgroupDirs> find_cgroup(std::string_view mountinfo, std::string_view cgroups,
                                      std::string_view controller);

// The path of `file` in directory `dir`.
std::string in_dir(const std::string& dir, std::string_view file);

// Calls `each` with every line of `text`.
template <typename Each>
void for_each_line(std::string_view text, Each each) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    each(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace lumeter
