#include "sys/processors.h"

#include <sched.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace lumeter {
namespace {

std::optional<long long> number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  const long long value = std::strtoll(copy.c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

std::optional<unsigned> ratio(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  const long long processors = (quota + period - 1) / period;
  return static_cast<unsigned>(processors < 1 ? 1 : processors);
}

std::optional<std::string> read_all(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// This process's cgroup path in the v2 hierarchy ("0::/path"), or in the v1
// hierarchy of the cpu controller.
std::optional<std::string> cgroup_of(const std::string& cgroups, bool v1) {
  std::istringstream lines(cgroups);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool wanted = v1 ? ("," + controllers + ",").find(",cpu,") != std::string::npos
                           : line.compare(0, first, "0") == 0 && controllers.empty();
    if (wanted) return line.substr(second + 1);
  }
  return std::nullopt;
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

unsigned usable_processors() {
  unsigned processors = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) processors = static_cast<unsigned>(count);
  }
  // The usual mount points; the quota of the process's own cgroup.
  if (const std::optional<std::string> cgroups = read_all("/proc/self/cgroup")) {
    std::optional<unsigned> quota;
    if (const std::optional<std::string> path = cgroup_of(*cgroups, false)) {
      if (const std::optional<std::string> cpu_max =
              read_all("/sys/fs/cgroup" + (*path == "/" ? std::string() : *path) + "/cpu.max")) {
        quota = quota_processors_v2(*cpu_max);
      }
    }
    if (!quota) {
      if (const std::optional<std::string> path = cgroup_of(*cgroups, true)) {
        for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
          const std::string dir = mount + (*path == "/" ? std::string() : *path);
          const std::optional<std::string> q = read_all(dir + "/cpu.cfs_quota_us");
          const std::optional<std::string> p = read_all(dir + "/cpu.cfs_period_us");
          if (q && p) {
            quota = quota_processors_v1(*q, *p);
            break;
          }
        }
      }
    }
    if (quota && *quota < processors) processors = *quota;
  }
  return processors;
}

}  // namespace lumeter
