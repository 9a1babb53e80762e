/*
 * Works out how many processors this process may use and how many descriptors it can still open.
 * The processor count starts from the affinity mask; the cgroup's control files, parsed into a
 * quota and a period, can only lower it. Missing or unparsable quota text counts as no quota. The
 * descriptor count is worked out separately, from the soft limit and what is open now.
 */
#include "sys/processors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

namespace lumeter {
namespace {

// Control files end in a newline, at which strtoll would stop, so it is stripped first: "100000\n"
// gives 100000, "5x" nullopt.
std::optional<long long> number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // strtoll needs a terminating null, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const long long value = std::strtoll(copy.c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

// A quota of 150000 in a period of 100000 gives (150000 + 99999) / 100000 = 2. The -1 that cgroup
// v1 shows for no limit ends as nullopt.
std::optional<unsigned> ratio(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  const long long processors = (quota + period - 1) / period;
  return static_cast<unsigned>(processors < 1 ? 1 : processors);
}

}  // namespace

std::optional<unsigned> quota_processors_v2(std::string_view cpu_max) {
  const std::size_t blank = cpu_max.find(' ');
  if (blank == std::string_view::npos || cpu_max.substr(0, blank) == "max") return std::nullopt;
  const std::optional<long long> quota = number(cpu_max.substr(0, blank));
  const std::optional<long long> period = number(cpu_max.substr(blank + 1));
  if (!quota || !period) return std::nullopt;
  return ratio(*quota, *period);
}

std::optional<unsigned> quota_processors_v1(std::string_view quota, std::string_view period) {
  const std::optional<long long> q = number(quota);
  const std::optional<long long> p = number(period);
  if (!q || !p) return std::nullopt;
  return ratio(*q, *p);
}

std::optional<unsigned> cgroup_processors(std::string_view mountinfo, std::string_view cgroups,
                                          const FileReader& read_file) {
  // A v2 cgroup without a quota does not end the search, as the cpu controller may sit in a v1
  // hierarchy mounted beside it.
  if (const std::optional<CgroupDirs> v2 = find_cgroup(mountinfo, cgroups, "")) {
    if (const std::optional<std::string> cpu_max = read_file(in_dir(v2->cgroup_dir, "cpu.max"))) {
      if (const std::optional<unsigned> quota = quota_processors_v2(*cpu_max)) return quota;
    }
  }
  if (const std::optional<CgroupDirs> v1 = find_cgroup(mountinfo, cgroups, "cpu")) {
    const std::optional<std::string> quota = read_file(in_dir(v1->cgroup_dir, "cpu.cfs_quota_us"));
    const std::optional<std::string> period =
        read_file(in_dir(v1->cgroup_dir, "cpu.cfs_period_us"));
    if (quota && period) return quota_processors_v1(*quota, *period);
  }
  return std::nullopt;
}

unsigned usable_processors() {
  unsigned processors = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) processors = static_cast<unsigned>(count);
  }
  if (const std::optional<OwnCgroupTexts>& texts = own_cgroup_texts()) {
    const std::optional<unsigned> quota =
        cgroup_processors(texts->mountinfo, texts->cgroups, read_whole_file);
    // With 8 processors in the mask, a quota of 3 gives 3 and one of 16 leaves 8.
    if (quota && *quota < processors) processors = *quota;
  }
  return processors;
}

std::optional<std::uint64_t> free_descriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  const std::uint64_t allowed = limit.rlim_cur;
  std::uint64_t open = 0;
  if (DIR* const listing = ::opendir("/proc/self/fd")) {
    // Every entry but "." and "..", less the listing's own.
    while (const dirent* const entry = ::readdir(listing)) {
      if (entry->d_name[0] != '.') ++open;
    }
    ::closedir(listing);
    // The listing held a descriptor of its own, closed again by now.
    if (open > 0) --open;
  } else {
    // Without /proc each number below the limit is asked after, up to a
    // bound: a limit beyond it leaves room for many jobs anyway.
    const std::uint64_t highest = allowed < 65536 ? allowed : 65536;
    for (std::uint64_t fd = 0; fd < highest; ++fd) {
      if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++open;
    }
  }
  // The limit can be lowered below what is already open; the unsigned difference would then wrap.
  return allowed > open ? allowed - open : 0;
}

}  // namespace lumeter
