#include "measure/memory_budget.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "measure/pass_parts.h"
#include "measure/profile.h"

namespace lumeter {
namespace {

std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t result;
  if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
  return result;
}

std::optional<std::uint64_t> sum(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  std::uint64_t result;
  if (!a || !b || __builtin_add_overflow(*a, *b, &result)) return std::nullopt;
  return result;
}

std::uint64_t pass_memory_limit = 0;

// The kernel writes "no limit" as a huge number (v1 uses 2^63 less a page);
// anything this large is taken as none.
constexpr std::uint64_t kNoLimitFrom = std::uint64_t{1} << 62;

std::optional<std::uint64_t> least(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value))
      return std::nullopt;
  }
  return value;
}

// A limit as a cgroup control file writes it: a byte count or "max".
std::optional<std::uint64_t> parse_limit(std::string_view text) {
  const std::optional<std::uint64_t> value = parse_number(trim(text));
  if (!value || *value >= kNoLimitFrom) return std::nullopt;
  return value;
}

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

// The cgroup mounts in mountinfo, v2 ones when `memory_v1` is false, else v1
// ones carrying the memory controller. A line reads
//   id parent major:minor root mount-point options [optional...] - type source super-options
std::vector<CgroupMount> cgroup_mounts(std::string_view mountinfo, bool memory_v1) {
  std::vector<CgroupMount> mounts;
  for_each_line(mountinfo, [&](std::string_view line) {
    const std::vector<std::string_view> fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 6 || dash - fields.begin() < 6 || fields.end() - dash < 4) return;
    const std::string_view type = dash[1];
    const std::string_view super_options = dash[3];
    const bool wanted =
        memory_v1 ? type == "cgroup" && lists(super_options, "memory") : type == "cgroup2";
    if (wanted) mounts.push_back({unescape(fields[3]), unescape(fields[4])});
  });
  return mounts;
}

// This process's cgroup in the v2 hierarchy, or in the v1 one holding the
// memory controller. A line of /proc/self/cgroup reads id:controllers:path,
// with "0::path" for v2.
std::optional<std::string> cgroup_path(std::string_view cgroups, bool memory_v1) {
  std::optional<std::string> found;
  for_each_line(cgroups, [&](std::string_view line) {
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos || found) return;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool wanted = memory_v1 ? lists(controllers, "memory") : id == "0" && controllers.empty();
    if (wanted) found = std::string(line.substr(second + 1));
  });
  return found;
}

bool is_within(std::string_view path, std::string_view root) {
  return root.empty() || path == root ||
         (path.size() > root.size() && path.substr(0, root.size()) == root &&
          path[root.size()] == '/');
}

struct CgroupDirs {
  std::string mount_dir;   // the top of the hierarchy this process can see
  std::string cgroup_dir;  // this process's cgroup, at or below mount_dir
};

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

std::string in_dir(const std::string& dir, std::string_view file) {
  return (dir == "/" ? std::string() : dir) + "/" + std::string(file);
}

// The pair of mount and path to use: the first mount whose root holds the
// path, else the first mount.
std::optional<CgroupDirs> find_cgroup(std::string_view mountinfo, std::string_view cgroups,
                                      bool memory_v1) {
  const std::optional<std::string> path = cgroup_path(cgroups, memory_v1);
  if (!path) return std::nullopt;
  const std::vector<CgroupMount> mounts = cgroup_mounts(mountinfo, memory_v1);
  if (mounts.empty()) return std::nullopt;
  const auto holding = std::find_if(mounts.begin(), mounts.end(), [&](const CgroupMount& m) {
    return is_within(without_trailing_slash(*path), without_trailing_slash(m.root));
  });
  return locate(holding != mounts.end() ? *holding : mounts.front(), *path);
}

std::optional<std::uint64_t> v2_limit(const CgroupDirs& dirs, const FileReader& read_file) {
  // A cgroup is held to the limits of all its ancestors too.
  std::optional<std::uint64_t> limit;
  std::string dir = dirs.cgroup_dir;
  for (;;) {
    if (const std::optional<std::string> text = read_file(in_dir(dir, "memory.max")))
      limit = least(limit, parse_limit(*text));
    const std::size_t slash = dir.rfind('/');
    if (dir.size() <= dirs.mount_dir.size() || slash == std::string::npos) return limit;
    dir.erase(std::max<std::size_t>(slash, 1));
  }
}

std::optional<std::uint64_t> v1_limit(const CgroupDirs& dirs, const FileReader& read_file) {
  // memory.stat gives the least limit over the cgroup and its ancestors.
  if (const std::optional<std::string> stat = read_file(in_dir(dirs.cgroup_dir, "memory.stat"))) {
    std::optional<std::optional<std::uint64_t>> hierarchical;
    constexpr std::string_view kKey = "hierarchical_memory_limit ";
    for_each_line(*stat, [&](std::string_view line) {
      if (line.substr(0, kKey.size()) == kKey) hierarchical = parse_limit(line.substr(kKey.size()));
    });
    if (hierarchical) return *hierarchical;
  }
  if (const std::optional<std::string> text =
          read_file(in_dir(dirs.cgroup_dir, "memory.limit_in_bytes")))
    return parse_limit(*text);
  return std::nullopt;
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

// A "Key:   123 kB" figure of /proc/self/status in bytes; 0 when missing.
std::uint64_t status_bytes(std::string_view status, std::string_view key) {
  std::uint64_t bytes = 0;
  for_each_line(status, [&](std::string_view line) {
    if (line.substr(0, key.size()) != key || line.substr(key.size(), 1) != ":") return;
    std::string_view value = trim(line.substr(key.size() + 1));
    if (value.size() >= 2 && value.substr(value.size() - 2) == "kB")
      value = trim(value.substr(0, value.size() - 2));
    bytes = product(parse_number(value).value_or(0), 1024).value_or(UINT64_MAX);
  });
  return bytes;
}

std::optional<std::uint64_t> rlimit_room_of(int resource, std::uint64_t used) {
  struct rlimit limit;
  if (::getrlimit(resource, &limit) != 0) return std::nullopt;
  return rlimit_room(limit.rlim_cur, used);
}

}  // namespace

std::optional<std::uint64_t> pass_bytes(Mode mode, Source source, std::uint32_t width,
                                        std::uint32_t height, bool picture_held) {
  if (mode == Mode::pixels) {
    // The intensity matrix; the reports make the normalised values from it.
    return product(std::uint64_t{width} * height, sizeof(Intensity));
  }
  const bool columns = mode == Mode::columns;
  const std::uint64_t entries = columns ? width : height;
  // The profile and its normalised twin, and what the reading holds beside them.
  const std::optional<std::uint64_t> profile =
      product(entries, sizeof(ProfileValue) + sizeof(Normalised));
  // A pass cut into parts holds what it reads with once a part.
  const unsigned parts = most_parts(width, height);
  if (source == Source::totals) {
    return sum(profile,
               columns ? column_totals_scratch_bytes(width, parts) : row_totals_scratch_bytes());
  }
  return sum(profile,
             columns ? row_through_brightest_scratch_bytes(width, parts)
                     : column_through_brightest_scratch_bytes(width, height, !picture_held, parts));
}

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::optional<std::uint64_t> cgroup_memory_limit(std::string_view mountinfo,
                                                 std::string_view cgroups,
                                                 const FileReader& read_file) {
  std::optional<std::uint64_t> limit;
  // A hybrid system has both; the memory controller sits on one of them.
  if (const std::optional<CgroupDirs> v2 = find_cgroup(mountinfo, cgroups, false))
    limit = least(limit, v2_limit(*v2, read_file));
  if (const std::optional<CgroupDirs> v1 = find_cgroup(mountinfo, cgroups, true))
    limit = least(limit, v1_limit(*v1, read_file));
  return limit;
}

std::optional<std::uint64_t> rlimit_room(rlim_t limit, std::uint64_t used) {
  if (limit == RLIM_INFINITY) return std::nullopt;
  const std::uint64_t bytes = static_cast<std::uint64_t>(limit);
  return bytes > used ? bytes - used : 0;
}

void limit_pass_memory(std::uint64_t bytes) { pass_memory_limit = bytes; }

std::uint64_t memory_budget_bytes() {
  std::optional<std::uint64_t> budget =
      pass_memory_limit != 0 ? pass_memory_limit : physical_memory_bytes();
  const std::optional<std::string> mountinfo = read_whole_file("/proc/self/mountinfo");
  const std::optional<std::string> cgroups = read_whole_file("/proc/self/cgroup");
  if (mountinfo && cgroups)
    budget = least(budget, cgroup_memory_limit(*mountinfo, *cgroups, read_whole_file));
  // What is already mapped counts against the address-space and data limits.
  const std::string status = read_whole_file("/proc/self/status").value_or(std::string());
  budget = least(budget, rlimit_room_of(RLIMIT_AS, status_bytes(status, "VmSize")));
  budget = least(budget, rlimit_room_of(RLIMIT_DATA, status_bytes(status, "VmData")));
  return *budget;
}

bool pass_fits_in_memory(Mode mode, Source source, std::uint32_t width, std::uint32_t height,
                         bool picture_held) {
  const std::optional<std::uint64_t> bytes = pass_bytes(mode, source, width, height, picture_held);
  return bytes && *bytes <= memory_budget_bytes();
}

bool address_space_limited() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}

void keep_thread_reservations_small() {
  if (!address_space_limited()) return;
  // The passes allocate their arrays by mmap; small blocks share one arena.
  ::mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) != 0) return;
  ::pthread_attr_setstacksize(&attributes, kLimitedThreadStack);
  ::pthread_setattr_default_np(&attributes);
  ::pthread_attr_destroy(&attributes);
}

std::uint64_t thread_stack_bytes() {
  pthread_attr_t attributes;
  std::size_t bytes = 0;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &bytes);
    ::pthread_attr_destroy(&attributes);
  }
  if (bytes == 0) {
    // glibc's default: the stack limit, or 8 MiB when it has none.
    struct rlimit stack {};
    bytes = ::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
                ? static_cast<std::size_t>(stack.rlim_cur)
                : std::size_t{8} << 20;
  }
  return bytes;
}

}  // namespace lumeter
