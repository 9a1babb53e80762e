/*
 * Checks the figure for the bytes a pass needs and the decision whether that much may be taken.
 * The figure comes from pass_bytes, and pass_fits_in_memory weighs it against the room there is.
 * The helpers that work out that room get numbers, strings or a stand-alone file reader, so their
 * cases do not depend on the machine's own limits. The budget set by limit_pass_memory outlives
 * the call, so the test that lowers it sets it again before ending. The address-space limit is
 * tried for real, in a forked child.
 */
#include "measure/memory_budget.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

namespace lumeter {
namespace {

TEST(MemoryBudget, CountsTheArraysOfThePass) {
  // Pixels: the 16-bit intensities only; the reports make the normalised values.
  EXPECT_EQ(pass_bytes(Mode::pixels, Source::totals, 3001, 2000), 2ull * 3001 * 2000);
  EXPECT_EQ(pass_bytes(Mode::rows, Source::totals, 100, 2000), 16ull * 2000);
  // The columns' arrays grow with the width alone: 100 columns take 1600 + 1800 = 3400 bytes, and
  // the 2000 rows do not enter.
  EXPECT_EQ(pass_bytes(Mode::columns, Source::totals, 100, 2000), 16ull * 100 + 18 * 100);
  // The profile, and the row being read (16 bits a pixel).
  EXPECT_EQ(pass_bytes(Mode::rows, Source::line_through_maximum, 100, 2000),
            16ull * 2000 + 2 * 100);
}

TEST(MemoryBudget, RefusesWhatCannotBeRepresentedOrHeld) {
  // Two bytes for each of nearly 2^64 pixels come to almost 2^65, more than 64 bits hold, so the
  // result is empty instead of a wrapped, smaller number.
  EXPECT_FALSE(pass_bytes(Mode::pixels, Source::totals, 4294967295u, 4294967295u).has_value());
  EXPECT_FALSE(pass_fits_in_memory(Mode::pixels, Source::totals, 3'000'000, 2'000'000));
  // A single row can still be too much: 34 bytes a column make about 73 GB.
  EXPECT_FALSE(pass_fits_in_memory(Mode::columns, Source::totals, 2147483647u, 1));
  // A billion rows add nothing to column totals: 34 * 2000 = 68,000 bytes.
  EXPECT_TRUE(pass_fits_in_memory(Mode::columns, Source::totals, 2000, 1'000'000'000));
  EXPECT_TRUE(pass_fits_in_memory(Mode::pixels, Source::totals, 3001, 2000));
}

TEST(MemoryBudget, AHeldPictureAddsTwoBytesAPixelToRowsThroughTheMaximum) {
  EXPECT_EQ(pass_bytes(Mode::rows, Source::line_through_maximum, 100, 2000, true),
            16ull * 2000 + 2 * 100 + 2 * 100 * 2000);
  // Only that pass holds the picture.
  EXPECT_EQ(pass_bytes(Mode::rows, Source::totals, 100, 2000, true),
            pass_bytes(Mode::rows, Source::totals, 100, 2000));
  EXPECT_EQ(pass_bytes(Mode::columns, Source::line_through_maximum, 100, 2000, true),
            pass_bytes(Mode::columns, Source::line_through_maximum, 100, 2000));
  EXPECT_FALSE(pass_bytes(Mode::rows, Source::line_through_maximum, 4294967295u, 4294967295u, true)
                   .has_value());

  // The check counts it too, against the lowered budget.
  const std::uint64_t held = *pass_bytes(Mode::rows, Source::line_through_maximum, 100, 100, true);
  // Here held is 1600 + 200 + 20,000 = 21,800 bytes. A pass of exactly the budget fits and one
  // byte less refuses it, while the same pass without the picture needs 1800 and still fits.
  limit_pass_memory(held);
  EXPECT_TRUE(pass_fits_in_memory(Mode::rows, Source::line_through_maximum, 100, 100, true));
  limit_pass_memory(held - 1);
  EXPECT_FALSE(pass_fits_in_memory(Mode::rows, Source::line_through_maximum, 100, 100, true));
  EXPECT_TRUE(pass_fits_in_memory(Mode::rows, Source::line_through_maximum, 100, 100));
  // Later tests in the same process see this setting, and one of them needs a tiny pass to fit, so
  // 0 must not act as a budget of no bytes.
  limit_pass_memory(0);
}

TEST(MemoryBudget, RlimitRoomIsTheLimitLessWhatIsUsed) {
  EXPECT_EQ(rlimit_room(RLIM_INFINITY, 1000), std::nullopt);
  EXPECT_EQ(rlimit_room(5000, 1000), 4000u);
  EXPECT_EQ(rlimit_room(1000, 1000), 0u);
  // Use above the limit gives 0; a plain unsigned subtraction would wrap to a huge room.
  EXPECT_EQ(rlimit_room(1000, 5000), 0u);
}

struct CgroupCase {
  const char* name;
  const char* mountinfo;
  const char* cgroups;
  // Path to contents; a path not listed here reads as a file that does not exist.
  std::map<std::string, std::string> files;
  // Empty when no limit applies.
  std::optional<std::uint64_t> limit;
};

constexpr const char* kRootfs = "22 1 0:21 / / rw,relatime - overlay overlay rw\n";

TEST(MemoryBudget, FindsTheCgroupLimit) {
  // Small values such as 5 and 1000 are decoys in files that must not decide the result: a sibling
  // or child cgroup, another controller, a path with the mount's root left in. In the first case
  // the walk up from task meets max, 300000000 and 500000000, so the least is 300000000. In the
  // second, \040 stands for a space and /job is stripped from /job/step, which leads to /mnt/cg
  // v2/step. In the last, a huge hierarchical limit counts as none, and the 1000 beside it is not
  // used instead.
  const CgroupCase cases[] = {
      {"v2: the least limit of the cgroup and its ancestors",
       "22 1 0:21 / / rw - overlay overlay rw\n"
       "30 22 0:26 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw,memory_recursiveprot\n",
       "0::/job/step/task\n",
       {{"/sys/fs/cgroup/job/step/task/memory.max", "max\n"},
        {"/sys/fs/cgroup/job/step/memory.max", "300000000\n"},
        {"/sys/fs/cgroup/job/memory.max", "500000000\n"},
        {"/sys/fs/cgroup/job/other/memory.max", "1000\n"},
        {"/sys/fs/cgroup/job/step/task/child/memory.max", "1000\n"}},
       300000000},
      {"v2: a mount of part of the hierarchy, its root stripped from the path",
       "30 22 0:26 /job /mnt/cg\\040v2 rw - cgroup2 none rw\n",
       "0::/job/step\n",
       {{"/mnt/cg v2/step/memory.max", "7000000"},
        {"/mnt/cg v2/job/step/memory.max", "5"},
        {"/mnt/memory.max", "5"}},
       7000000},
      {"v1: the hierarchical limit, on a hybrid system",
       "30 22 0:26 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
       "31 22 0:27 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
       "32 22 0:28 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
       "3:cpu:/other\n2:memory:/job\n0::/\n",
       {{"/sys/fs/cgroup/cpu/other/memory.limit_in_bytes", "5"},
        {"/sys/fs/cgroup/memory/job/memory.stat",
         "cache 0\nhierarchical_memory_limit 2000000\nhierarchical_memsw_limit 9000000\n"},
        {"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "9223372036854771712\n"}},
       2000000},
      {"v1: the cgroup's own limit when memory.stat lacks the hierarchical one",
       "32 22 0:28 / /sys/fs/cgroup/cpuacct,memory rw - cgroup cgroup rw,cpuacct,memory\n",
       "4:cpuacct,memory:/job\n",
       {{"/sys/fs/cgroup/cpuacct,memory/job/memory.stat", "cache 0\nrss 4096\n"},
        {"/sys/fs/cgroup/cpuacct,memory/job/memory.limit_in_bytes", "4000000\n"}},
       4000000},
      {"no cgroup mount",
       kRootfs,
       "0::/job\n2:memory:/job\n",
       {{"/sys/fs/cgroup/job/memory.max", "1000"},
        {"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "1000"}},
       std::nullopt},
      {"huge values are no limit",
       "30 22 0:26 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
       "32 22 0:28 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
       "2:memory:/job\n0::/job\n",
       {{"/sys/fs/cgroup/unified/job/memory.max", "4611686018427387904\n"},
        {"/sys/fs/cgroup/memory/job/memory.stat",
         "hierarchical_memory_limit 9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "1000"}},
       std::nullopt},
  };
  for (const CgroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Paths are matched exactly, so a doubled or missing slash would find nothing.
    const FileReader read = [&](const std::string& path) -> std::optional<std::string> {
      const auto found = c.files.find(path);
      if (found == c.files.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(cgroup_memory_limit(c.mountinfo, c.cgroups, read), c.limit);
  }
}

std::uint64_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  // VmSize is given in kB, hence the 1024; stoull skips the blanks before the number and stops at
  // the unit.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

TEST(MemoryBudget, HonoursTheAddressSpaceLimit) {
#if defined(LUMETER_SANITIZED)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#elif defined(LUMETER_EMULATED)
  GTEST_SKIP() << "the emulator keeps an address-space limit to itself: the program never sees it";
#endif
  // A lowered hard limit cannot be raised again without privilege, so it is set in a child and the
  // other tests keep their address space.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // RLIMIT_AS covers everything already mapped, so the 64 MiB of room is added on top of that.
    const rlim_t limit = mapped_bytes() + (rlim_t{64} << 20);
    const struct rlimit as { limit, limit };
    // _exit leaves at once, without running the exit handlers or flushing the buffers copied from
    // the parent.
    if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(3);
    // 200 MB of pixels cannot be held in 64 MiB; a tiny pass can.
    if (pass_fits_in_memory(Mode::pixels, Source::totals, 10000, 10000)) ::_exit(1);
    if (!pass_fits_in_memory(Mode::pixels, Source::totals, 10, 10)) ::_exit(2);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status means something only after a normal exit; a child ended by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the large pass was let through, 2: the tiny one "
                                       "was refused, 3: the limit could not be set";
}

}  // namespace
}  // namespace lumeter

namespace lumeter {
namespace {

TEST(MemoryBudget, AvailableMemoryIsMemAvailableOfMeminfo) {
  EXPECT_EQ(available_memory("MemTotal:       24678064 kB\nMemFree:        21644728 kB\n"
                             "MemAvailable:   23633040 kB\nBuffers:  1 kB\n"),
            23633040ull * 1024);
  // MemFree is not taken in place of a missing MemAvailable.
  EXPECT_EQ(available_memory("MemTotal:       24678064 kB\nMemFree:        21644728 kB\n"),
            std::nullopt);
  EXPECT_EQ(available_memory("MemAvailable:   x kB\n"), std::nullopt);
}

}  // namespace
}  // namespace lumeter
