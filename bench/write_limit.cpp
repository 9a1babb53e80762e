// The fastest plain writer of a report, the limit a report into a file is
// held to:
//   write_limit SOURCE NEW   maps SOURCE (the same report, written before)
//                            and writes its bytes into NEW, a file it
//                            creates, in 1 MiB writes
// Mapping a file in the page cache copies nothing, so what it takes is about
// what writing the bytes from memory takes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

int fail(const char* what, const char* name) {
  std::fprintf(stderr, "write_limit: %s: %s: %s\n", what, name, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: write_limit SOURCE NEW\n", stderr);
    return 2;
  }
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail("cannot open", argv[1]);
  struct stat info {};
  if (::fstat(in, &info) != 0) return fail("cannot stat", argv[1]);
  const auto size = static_cast<std::size_t>(info.st_size);
  const unsigned char* bytes = nullptr;
  if (size > 0) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, in, 0);
    if (map == MAP_FAILED) return fail("cannot map", argv[1]);
    bytes = static_cast<const unsigned char*>(map);
  }
  const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) return fail("cannot create", argv[2]);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(out, bytes + done, std::min(kBlock, size - done));
    if (n <= 0) return fail("cannot write", argv[2]);
    done += static_cast<std::size_t>(n);
  }
  if (::close(out) != 0) return fail("cannot write", argv[2]);
  return 0;
}
