// The processors this process may use: the CPU quota of its cgroup, found
// through mountinfo as the memory limit is, in v2 and v1 hierarchies.
#include "sys/processors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

namespace lumeter {
namespace {

// Expected counts are the quota divided by the period, rounded up: 150000 / 100000 is 1.5 and
// gives 2, 50000 / 100000 gives 1 rather than 0. A quota of "max" (v2) or -1 (v1) gives no count
// at all.
TEST(Processors, TheQuotaOfTheProcesssOwnCgroup) {
  const std::string v2 = "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
  // In v1 each controller set has its own mount, so the right line has to be picked by its
  // controllers; the memory mount is there to be passed over.
  const std::string v1 =
      "35 25 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:10 - cgroup cgroup rw,cpu,cpuacct\n"
      "36 25 0:31 / /sys/fs/cgroup/memory rw,nosuid shared:11 - cgroup cgroup rw,memory\n";
  // Inside a cgroup namespace the mount's root is the cgroup itself.
  const std::string in_namespace =
      "40 30 0:26 /lab.slice/job /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
  // `files` is keyed by the full path: the mount point, then the cgroup's path below the mount's
  // root, then the file name.
  const struct {
    const char* what;
    std::string mountinfo;
    std::string cgroups;
    std::map<std::string, std::string> files;
    std::optional<unsigned> processors;
  } cases[] = {
      {"v2, 1.5 processors",
       v2,
       "0::/lab.slice/job\n",
       {{"/sys/fs/cgroup/lab.slice/job/cpu.max", "150000 100000\n"}},
       2},
      {"v2, no quota",
       v2,
       "0::/lab.slice/job\n",
       {{"/sys/fs/cgroup/lab.slice/job/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2 in a namespace",
       in_namespace,
       "0::/\n",
       {{"/sys/fs/cgroup/cpu.max", "400000 100000\n"}},
       4},
      {"v1, half a processor",
       v1,
       "5:memory:/job\n4:cpu,cpuacct:/job\n",
       {{"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "50000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       1},
      {"v1, no quota",
       v1,
       "4:cpu,cpuacct:/job\n",
       {{"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"no cpu controller", v1, "5:memory:/job\n", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Stands in for the file system: a path the case doesn't list reads as missing, so a quota is
    // found only under the exact path listed.
    const FileReader read = [&](const std::string& path) -> std::optional<std::string> {
      const auto found = c.files.find(path);
      if (found == c.files.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(cgroup_processors(c.mountinfo, c.cgroups, read), c.processors) << c.what;
  }
}

TEST(Processors, AtLeastOneAndNoMoreThanTheAffinityAllows) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 asks for the calling thread's own mask.
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const unsigned processors = usable_processors();
  EXPECT_GE(processors, 1u);
  // An upper bound, not an equality, since a CPU quota may lower the count below the affinity
  // mask.
  EXPECT_LE(processors, static_cast<unsigned>(CPU_COUNT(&set)));
}

// The descriptors left are the limit less those open, whichever they are.
TEST(Processors, DescriptorsLeftAreTheLimitLessThoseOpen) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur == RLIM_INFINITY) GTEST_SKIP() << "no limit on open files here";
  const std::optional<std::uint64_t> before = free_descriptors();
  // Stops the test here when there is no count, as `before` is dereferenced below.
  ASSERT_TRUE(before.has_value());
  ASSERT_LT(*before, limit.rlim_cur) << "the standard descriptors at least are open";
  int opened[3];
  for (int& fd : opened) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Each open takes one descriptor: with 1021 left before, 1018 are left now.
  EXPECT_EQ(free_descriptors(), *before - 3);
  for (int fd : opened) ::close(fd);
  EXPECT_EQ(free_descriptors(), before);
}

}  // namespace
}  // namespace lumeter
