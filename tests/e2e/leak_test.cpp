// Memory over whole runs: nothing leaks, and what is held does not grow with
// the number of passes.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialogue/run_state.h"
#include "support/bmp_fixture.h"
#include "support/dialogue.h"

#ifdef LUMETER_SANITIZED
// The sanitizers' allocator interface; not every compiler installs its header.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace lumeter {
namespace {

// One pass in every mode and source, reports on the screen and in files
// (created, appended, overwritten, chosen again), a bitmap too big for
// memory and a rejected file.
std::string every_kind_of_pass() {
  return "pic.bmp\nc\nt\nn\n\n"
         "pic.bmp\nc\nm\ny\nout.txt\nn\nb\n"
         "pic.bmp\nr\nt\ny\nout.txt\na\ny\nn\n"
         "pic.bmp\nr\nm\nn\nout.txt\nc\nout.txt\no\nn\ni\n"
         "pic.bmp\np\nn\n\ni\n"
         "pic.bmp\np\ny\nout.txt\no\nn\ny\n"
         "huge.bmp\np\n"
         "not-a-bitmap.txt\n";
}

void write_fixtures(const testing::TempDir& dir) {
  testing::write_file(dir.file("pic.bmp"),
                      testing::bmp_from_intensities(3, 2, {10, 20, 30, 40, 50, 765}));
  testing::write_file(dir.file("huge.bmp"), testing::bmp_with_pixel_area(3'000'000, 2'000'000, ""));
  testing::write_file(dir.file("not-a-bitmap.txt"), "hello\n");
}

// The bytes allocated and not yet freed. The sanitizers' allocator, which
// mallinfo2 does not see, keeps a count of its own.
std::size_t heap_in_use() {
#ifdef LUMETER_SANITIZED
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

TEST(Memory, HeldAfterARunDoesNotGrowWithItsPasses) {
  testing::TempDir dir;
  write_fixtures(dir);
  std::FILE* screen = std::fopen("/dev/null", "w");
  ASSERT_NE(screen, nullptr);
  auto held_after = [&](int repeats) {
    std::string answers;
    for (int i = 0; i < repeats; ++i) answers += every_kind_of_pass();
    answers += "\n";
    testing::run_in_process(dir.path().string(), "\n", screen);  // settle the allocator
    const std::size_t before = heap_in_use();
    EXPECT_EQ(testing::run_in_process(dir.path().string(), answers, screen).status, 0);
    state = RunState{};
    return static_cast<long long>(heap_in_use()) - static_cast<long long>(before);
  };
  // The first round also holds what is allocated once and kept (stream
  // buffers, the allocator's own tables): a warm-up round takes that, and the
  // two rounds compared then hold the same, within a few dozen bytes, but for
  // what leaks. The five more rounds of passes of the longer one hold over
  // 7 KiB more for a leak of 256 bytes a pass (with glibc's block headers,
  // even one of 32 bytes a pass shows).
  held_after(1);
  const long long one = held_after(1);
  const long long six = held_after(6);
  EXPECT_LE(six, one + 1024) << "one round of passes holds " << one << " bytes, six hold " << six;
  std::fclose(screen);
}

TEST(Memory, ValgrindFindsNoLeakOrError) {
#if defined(LUMETER_SANITIZED)
  GTEST_SKIP() << "valgrind does not run sanitized programs";
#elif defined(LUMETER_EMULATED)
  GTEST_SKIP() << "valgrind does not run a binary of another architecture under its emulator";
#else
  if (std::system("valgrind --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "valgrind is not installed";
  testing::TempDir dir;
  write_fixtures(dir);
  testing::write_file(dir.file("answers"), every_kind_of_pass() + every_kind_of_pass() + "\n");
  const std::string command = "cd '" + dir.path().string() +
                              "' && valgrind -q --error-exitcode=99 --leak-check=full "
                              "--show-leak-kinds=all --errors-for-leak-kinds=all "
                              "--suppressions='" LUMETER_VALGRIND_SUPPRESSIONS
                              "' "
                              "--log-file=valgrind.log '" LUMETER_BINARY "' < answers > /dev/null";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << testing::read_file(dir.file("valgrind.log"));
  EXPECT_EQ(testing::read_file(dir.file("valgrind.log")), "");
#endif
}

}  // namespace
}  // namespace lumeter
