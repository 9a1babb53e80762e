// Takes arbitrary bytes as a bitmap file and runs the header check and every
// analysis mode and source on it, each with and without the minimum shift,
// reporting on the screen.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "analysis/memory_budget.h"
#include "fuzz_support.h"

namespace {

constexpr const char* kScripts[] = {
    "c\nt\nn\n\n", "c\nt\ny\n\n", "c\nm\nn\n\n", "c\nm\ny\n\n", "r\nt\nn\n\n", "r\nt\ny\n\n",
    "r\nm\nn\n\n", "r\nm\ny\n\n", "p\nn\n\ni\n", "p\ny\n\nn\n",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumeter;
  static const int fd = [] {
    limit_pass_memory(std::uint64_t{64} << 10);
    return memfd_create("bitmap", 0);
  }();
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  for (const char* script : kScripts) fuzzing::run_with_answers(name + "\n" + script);
  return 0;
}
