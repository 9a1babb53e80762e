// The fastest plain readers of a file, the limits a pass is held to:
//   limit_reader pread THREADS FILE   each thread preads its share of the
//                                     file in 1 MiB blocks and sums its bytes
//   limit_reader mmap THREADS FILE    each thread maps its share and sums it
// The shares are as many equal runs of the file, on page boundaries; the sum
// is printed, so that no compiler can leave the reading out.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

std::uint64_t sum_of(const unsigned char* p, std::size_t n) {
  // Blocks of 4096 bytes summed in 32 bits, which cannot overflow: a loop the
  // compiler vectorises at about the speed of a copy.
  std::uint64_t s = 0;
  std::size_t i = 0;
  for (; i + 4096 <= n; i += 4096) {
    std::uint32_t block = 0;
    for (std::size_t k = 0; k < 4096; ++k) block += p[i + k];
    s += block;
  }
  for (; i < n; ++i) s += p[i];
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "pread") != 0 && std::strcmp(argv[1], "mmap") != 0)) {
    std::fprintf(stderr, "usage: limit_reader pread|mmap THREADS FILE\n");
    return 2;
  }
  const bool mapped = std::strcmp(argv[1], "mmap") == 0;
  const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[2])));
  const int fd = ::open(argv[3], O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::vector<std::uint64_t> sums(threads, 0);
  std::vector<int> failed(threads, 0);
  const auto share = [&](unsigned i) {
    const std::uint64_t start = size * i / threads / page * page;
    const std::uint64_t end = i + 1 == threads ? size : size * (i + 1) / threads / page * page;
    if (end <= start) return;
    if (mapped) {
      void* p = ::mmap(nullptr, end - start, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
      if (p == MAP_FAILED) {
        failed[i] = 1;
        return;
      }
      sums[i] = sum_of(static_cast<const unsigned char*>(p), end - start);
      ::munmap(p, end - start);
      return;
    }
    std::vector<unsigned char> block(kBlock);
    for (std::uint64_t at = start; at < end;) {
      const ssize_t got = ::pread(fd, block.data(), std::min<std::uint64_t>(kBlock, end - at),
                                  static_cast<off_t>(at));
      if (got <= 0) {
        failed[i] = 1;
        return;
      }
      sums[i] += sum_of(block.data(), static_cast<std::size_t>(got));
      at += static_cast<std::uint64_t>(got);
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back(share, i);
  share(0);
  for (std::thread& t : workers) t.join();
  std::uint64_t total = 0;
  for (unsigned i = 0; i < threads; ++i) {
    if (failed[i] != 0) {
      std::fprintf(stderr, "%s: could not be read\n", argv[3]);
      return 1;
    }
    total += sums[i];
  }
  std::printf("%llu\n", static_cast<unsigned long long>(total));
  return 0;
}
