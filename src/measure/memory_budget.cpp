/*
 * Weighs the bytes a pass needs against the bytes this process may still take. The need is built
 * with overflow-checked arithmetic, where an empty optional means too large to count. On the
 * budget side an empty optional means no known limit, so the helpers of the two sides are not
 * interchangeable. The budget is the least of a set ceiling or the machine's memory, the cgroup
 * limits and the room left under the resource limits. The thread functions at the end keep
 * reservations low when address space is limited.
 */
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
#include "sys/cgroup.h"

namespace lumeter {
namespace {

std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t result;
  if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
  return result;
}

// An empty operand makes the sum empty, so an overflow anywhere in an estimate reaches the final
// comparison.
std::optional<std::uint64_t> sum(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  std::uint64_t result;
  if (!a || !b || __builtin_add_overflow(*a, *b, &result)) return std::nullopt;
  return result;
}

// Zero stands for no ceiling set.
std::uint64_t pass_memory_limit = 0;

// The kernel writes "no limit" as a huge number (v1 uses 2^63 less a page);
// anything this large is taken as none.
constexpr std::uint64_t kNoLimitFrom = std::uint64_t{1} << 62;

// Unlike in sum, an empty operand is ignored here: the result is empty only when both are.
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

// Accepts digits alone: an empty text, a sign, an inner blank or a value past 64 bits gives
// nothing. "12" builds up as 1, then 1 * 10 + 2.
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
  // The file's closing newline has to go before parsing. "max" then fails as a number, which gives
  // the wanted "no limit".
  const std::optional<std::uint64_t> value = parse_number(trim(text));
  if (!value || *value >= kNoLimitFrom) return std::nullopt;
  return value;
}

// Climbs from the process's own cgroup to the mount directory, keeping the least limit met. With a
// mount at /m and a cgroup at /m/a/b it reads /m/a/b, /m/a and /m, then stops. A level whose file
// cannot be read is passed over.
std::optional<std::uint64_t> v2_limit(const CgroupDirs& dirs, const FileReader& read_file) {
  // A cgroup is held to the limits of all its ancestors too.
  std::optional<std::uint64_t> limit;
  std::string dir = dirs.cgroup_dir;
  for (;;) {
    if (const std::optional<std::string> text = read_file(in_dir(dir, "memory.max")))
      limit = least(limit, parse_limit(*text));
    const std::size_t slash = dir.rfind('/');
    if (dir.size() <= dirs.mount_dir.size() || slash == std::string::npos) return limit;
    // Keeping at least one character turns "/a" into "/" instead of an empty path.
    dir.erase(std::max<std::size_t>(slash, 1));
  }
}

std::optional<std::uint64_t> v1_limit(const CgroupDirs& dirs, const FileReader& read_file) {
  // memory.stat gives the least limit over the cgroup and its ancestors.
  if (const std::optional<std::string> stat = read_file(in_dir(dirs.cgroup_dir, "memory.stat"))) {
    // The outer optional tells whether the line was found, the inner one whether it sets a limit.
    // A line found without a limit therefore ends the search, and memory.limit_in_bytes is not
    // consulted.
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

// The number of a "123 kB" figure, its unit taken off.
std::string_view kilobytes(std::string_view value) {
  // "123 kB" comes back as "123 " with its blank, so the caller trims again before parsing.
  value = trim(value);
  if (value.size() >= 2 && value.substr(value.size() - 2) == "kB")
    value = value.substr(0, value.size() - 2);
  return value;
}

// A "Key:   123 kB" figure of /proc/self/status in bytes; 0 when missing.
std::uint64_t status_bytes(std::string_view status, std::string_view key) {
  std::uint64_t bytes = 0;
  for_each_line(status, [&](std::string_view line) {
    // The colon must follow the key directly, so a longer key with the same beginning does not
    // match. The first test also shields the second, as substr throws when it starts past the end
    // of a short line.
    if (line.substr(0, key.size()) != key || line.substr(key.size(), 1) != ":") return;
    std::string_view value = trim(line.substr(key.size() + 1));
    if (value.size() >= 2 && value.substr(value.size() - 2) == "kB")
      value = trim(value.substr(0, value.size() - 2));
    // "2048 kB" gives 2097152. An unreadable figure counts as 0, while an overflowing one becomes
    // the greatest value and leaves no room under a limit.
    bytes = product(parse_number(value).value_or(0), 1024).value_or(UINT64_MAX);
  });
  return bytes;
}

// Uses the soft limit, the one the kernel enforces; a failed query counts as no limit.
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
  // The product of two 32-bit sizes fits in 64 bits once one is widened; only the multiplication
  // by the entry size needs the overflow check.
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
  // An unknown size becomes the greatest value, so that it does not lower the budget.
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::optional<std::uint64_t> available_memory(std::string_view meminfo) {
  std::optional<std::uint64_t> bytes;
  for_each_line(meminfo, [&](std::string_view line) {
    // The key with its colon is 13 characters long, hence both 13s. A missing or unreadable figure
    // leaves the result empty, which the budget ignores.
    if (line.substr(0, 13) == "MemAvailable:") {
      bytes = parse_number(trim(kilobytes(line.substr(13))));
      if (bytes) bytes = product(*bytes, 1024);
    }
  });
  return bytes;
}

std::optional<std::uint64_t> cgroup_memory_limit(std::string_view mountinfo,
                                                 std::string_view cgroups,
                                                 const FileReader& read_file) {
  std::optional<std::uint64_t> limit;
  // A hybrid system has both; the memory controller sits on one of them.
  if (const std::optional<CgroupDirs> v2 = find_cgroup(mountinfo, cgroups, ""))
    limit = least(limit, v2_limit(*v2, read_file));
  if (const std::optional<CgroupDirs> v1 = find_cgroup(mountinfo, cgroups, "memory"))
    limit = least(limit, v1_limit(*v1, read_file));
  return limit;
}

std::optional<std::uint64_t> rlimit_room(rlim_t limit, std::uint64_t used) {
  if (limit == RLIM_INFINITY) return std::nullopt;
  const std::uint64_t bytes = static_cast<std::uint64_t>(limit);
  // Subtracting only when there is room avoids unsigned wrap-around: a limit of 100 with 30 used
  // leaves 70, with 120 used it leaves 0.
  return bytes > used ? bytes - used : 0;
}

// Passing 0 removes the ceiling again.
void limit_pass_memory(std::uint64_t bytes) { pass_memory_limit = bytes; }

std::uint64_t memory_budget_bytes() {
  // This first value is never empty, and least keeps a value once it has one, which is what allows
  // the dereference at the end.
  std::optional<std::uint64_t> budget =
      pass_memory_limit != 0 ? pass_memory_limit : physical_memory_bytes();
  // A set ceiling replaces both the physical and the available memory; the cgroup and resource
  // limits still apply and can lower it.
  if (pass_memory_limit == 0) {
    if (const std::optional<std::string> meminfo = read_whole_file("/proc/meminfo")) {
      budget = least(budget, available_memory(*meminfo));
    }
  }
  if (const std::optional<OwnCgroupTexts>& texts = own_cgroup_texts()) {
    budget = least(budget, cgroup_memory_limit(texts->mountinfo, texts->cgroups, read_whole_file));
  }
  // What is already mapped counts against the address-space and data limits.
  const std::string status = read_whole_file("/proc/self/status").value_or(std::string());
  budget = least(budget, rlimit_room_of(RLIMIT_AS, status_bytes(status, "VmSize")));
  budget = least(budget, rlimit_room_of(RLIMIT_DATA, status_bytes(status, "VmData")));
  return *budget;
}

bool pass_fits_in_memory(Mode mode, Source source, std::uint32_t width, std::uint32_t height,
                         bool picture_held) {
  const std::optional<std::uint64_t> bytes = pass_bytes(mode, source, width, height, picture_held);
  // An overflowed need does not fit, whatever the budget.
  return bytes && *bytes <= memory_budget_bytes();
}

bool address_space_limited() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}

// Must run before the threads it is meant for are created, as a new default stack size does not
// alter existing ones. Arenas and stacks reserve address space that counts against the limit even
// while untouched.
void keep_thread_reservations_small() {
  if (!address_space_limited()) return;
  // The passes allocate their arrays by mmap; small blocks share one arena.
  ::mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attributes;
  // Starting from the current defaults changes the stack size and leaves the other attributes as
  // they were.
  if (::pthread_getattr_default_np(&attributes) != 0) return;
  ::pthread_attr_setstacksize(&attributes, kLimitedThreadStack);
  ::pthread_setattr_default_np(&attributes);
  ::pthread_attr_destroy(&attributes);
}

// Reads the process's current default, so it reflects a size set by
// keep_thread_reservations_small.
std::uint64_t thread_stack_bytes() {
  pthread_attr_t attributes;
  std::size_t bytes = 0;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &bytes);
    ::pthread_attr_destroy(&attributes);
  }
  // Zero means the default attributes gave no size.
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
