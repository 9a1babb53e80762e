// Puts a file's pages in the page cache into a known state for bench/run and
// tells how the cache holds them.
//   page_cache sync FILE     fdatasync: the file's dirty pages written out,
//                            the pages themselves left as they are
//   page_cache drop FILE     fdatasync, then POSIX_FADV_DONTNEED: the file's
//                            pages (clean now) out of the page cache
//   page_cache folios FILE   the sizes of the folios that hold the file's
//                            resident pages: "MEDIAN SIZE:SHARE ...", sizes in
//                            KiB, shares in per cent of the resident bytes,
//                            MEDIAN the size of the folio that holds the median
//                            resident byte; "? unreadable" without the right
//                            to read /proc/kpageflags (root)
// The folios come from /proc/self/pagemap and /proc/kpageflags: the resident
// pages (mincore) of a read-only shared mapping are touched, which maps the
// cached folios as they are and reads nothing from the disk, and a folio is a
// page that is not a compound tail followed by the tails after it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint64_t present_bit = std::uint64_t{1} << 63;
constexpr std::uint64_t pfn_mask = (std::uint64_t{1} << 55) - 1;
constexpr std::uint64_t compound_tail = std::uint64_t{1} << 16;  // KPF_COMPOUND_TAIL

bool read_at(int fd, void* into, std::size_t bytes, off_t at) {
  auto* p = static_cast<char*>(into);
  while (bytes > 0) {
    const ssize_t got = pread(fd, p, bytes, at);
    if (got <= 0) return false;
    p += got;
    at += got;
    bytes -= static_cast<std::size_t>(got);
  }
  return true;
}

int folios(int fd, const char* name) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 1;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t pages = (size + page - 1) / page;
  if (pages == 0) {
    std::printf("- empty\n");
    return 0;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    std::perror(name);
    return 1;
  }
  std::vector<unsigned char> resident(pages);
  if (mincore(map, size, resident.data()) != 0) {
    std::perror("mincore");
    return 1;
  }
  // Only the resident pages are touched: a fault on any other would read it
  // in and change what is measured.
  const auto* bytes = static_cast<const volatile unsigned char*>(map);
  for (std::size_t i = 0; i < pages; ++i)
    if (resident[i] & 1) (void)bytes[i * page];

  const int pagemap = open("/proc/self/pagemap", O_RDONLY);
  const int flags = open("/proc/kpageflags", O_RDONLY);
  std::vector<std::uint64_t> entries(pages);
  if (pagemap < 0 || flags < 0 ||
      !read_at(pagemap, entries.data(), pages * sizeof(std::uint64_t),
               static_cast<off_t>(reinterpret_cast<std::uintptr_t>(map) / page *
                                  sizeof(std::uint64_t)))) {
    std::printf("? unreadable\n");
    return 0;
  }
  // Folio sizes in pages -> how many such folios.
  std::map<std::size_t, std::size_t> count;
  std::size_t current = 0, mapped = 0;
  bool no_pfn = false;
  for (std::size_t i = 0; i < pages; ++i) {
    const std::uint64_t e = entries[i];
    if (!(e & present_bit)) {
      if (current) ++count[current];
      current = 0;
      continue;
    }
    const std::uint64_t pfn = e & pfn_mask;
    if (pfn == 0) no_pfn = true;  // hidden from a process without CAP_SYS_ADMIN
    std::uint64_t f = 0;
    if (!read_at(flags, &f, sizeof f, static_cast<off_t>(pfn * sizeof f))) {
      std::printf("? unreadable\n");
      return 0;
    }
    ++mapped;
    if ((f & compound_tail) && current) {
      ++current;
      continue;
    }
    if (current) ++count[current];
    current = 1;
  }
  if (current) ++count[current];
  if (no_pfn) {
    std::printf("? unreadable\n");
    return 0;
  }
  if (mapped == 0) {
    std::printf("- none-resident\n");
    return 0;
  }
  std::size_t below = 0, median = 0;
  for (const auto& [length, n] : count) {
    below += length * n;
    if (median == 0 && 2 * below >= mapped) median = length;
  }
  std::printf("%zuK", median * page / 1024);
  for (const auto& [length, n] : count)
    std::printf(" %zuK:%.1f", length * page / 1024,
                100.0 * static_cast<double>(length * n) / static_cast<double>(mapped));
  std::printf("\n");
  munmap(map, size);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: page_cache sync|drop|folios FILE\n");
    return 2;
  }
  const std::string_view what = argv[1];
  if (what != "sync" && what != "drop" && what != "folios") {
    std::fprintf(stderr, "usage: page_cache sync|drop|folios FILE\n");
    return 2;
  }
  const int fd = open(argv[2], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[2]);
    return 1;
  }
  if (what == "folios") return folios(fd, argv[2]);
  if (fdatasync(fd) != 0) {
    std::perror("fdatasync");
    return 1;
  }
  if (what == "drop") {
    const int err = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (err != 0) {
      std::fprintf(stderr, "posix_fadvise: %s\n", std::strerror(err));
      return 1;
    }
  }
  return 0;
}
