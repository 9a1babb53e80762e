// The processors this process may use: how many bitmaps a batch measures
// at once by default, and how many threads a pass reads with; and the
// descriptors it may still open, which bound how many it measures at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sys/cgroup.h"

namespace lumeter {

// The processors this process may use: its affinity mask, lowered to the
// cgroup's CPU quota where one is set; at least 1.
unsigned usable_processors();

// The processors a cgroup CPU quota allows, rounded up: from the text of
// cpu.max ("QUOTA PERIOD" or "max PERIOD"), or of cpu.cfs_quota_us and
// cpu.cfs_period_us; nullopt when there is no quota.
std::optional<unsigned> quota_processors_v2(std::string_view cpu_max);
std::optional<unsigned> quota_processors_v1(std::string_view quota, std::string_view period);

// The processors the CPU quota of this process's cgroup allows, from the
// text of /proc/self/mountinfo and /proc/self/cgroup, reading the control
// files through `read_file`: cpu.max of its v2 cgroup, else cpu.cfs_quota_us
// and cpu.cfs_period_us of its cgroup in the v1 hierarchy carrying the cpu
// controller; nullopt without a quota.
std::optional<unsigned> cgroup_processors(std::string_view mountinfo, std::string_view cgroups,
                                          const FileReader& read_file);

// Descriptors this process may still open: its RLIMIT_NOFILE (the soft
// limit) less those open now; nullopt when it has no limit.
std::optional<std::uint64_t> free_descriptors();

}  // namespace lumeter
