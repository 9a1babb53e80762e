#include "measure/pass_parts.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "bmp/bmp_format.h"
#include "bmp/file_window.h"

namespace lumeter {
namespace {

std::atomic<unsigned> allowed_threads{1};
std::atomic<std::uint64_t> least_part_bytes{kLeastPartBytes};

}  // namespace

void allow_pass_threads(unsigned threads) {
  allowed_threads.store(std::clamp(threads, 1u, kMostPassThreads));
}

unsigned pass_threads() { return allowed_threads.load(); }

void set_least_part_bytes_for_testing(std::uint64_t bytes) {
  least_part_bytes.store(std::max<std::uint64_t>(bytes, 1));
}

unsigned most_parts(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t bytes = bmp::stored_row_bytes(bmp::kSupportedBitCount, width) * height;
  const std::uint64_t most = std::min<std::uint64_t>(pass_threads(), height);
  return static_cast<unsigned>(std::clamp<std::uint64_t>(bytes / least_part_bytes.load(), 1,
                                                         std::max<std::uint64_t>(most, 1)));
}

unsigned reading_parts(BitmapFile& file, const PixelLayout& layout) {
  unsigned parts = most_parts(layout.width, layout.height);
  if (parts == 1 || !file.seekable()) return 1;
  // The parts share out the pixel data the file holds: a header claiming far
  // more rows than the file has is read in one part, whose rows past the end
  // are added up at once, not in parts that each hold sums of their own.
  if (const std::optional<BitmapFile::Version> version = file.version()) {
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(version->size, 0));
    const std::uint64_t present = size > layout.data_offset ? size - layout.data_offset : 0;
    parts = static_cast<unsigned>(
        std::clamp<std::uint64_t>(present / least_part_bytes.load(), 1, parts));
    if (parts == 1) return 1;
  }
  if (file.descriptor() >= 0) {
    FileWindow::judge_cache_pages(file, PixelScanner::kBlockBytes);
    if (FileWindow::maps(file, PixelScanner::kBlockBytes)) {
      // Mapped, one thread reads a file in large folios a little faster
      // than cat copies it, and faster than two or three threads copying
      // it; four copying it are faster still, and hold less.
      if (parts < kMostPassThreads) return 1;
      file.stop_mapping(false);
    }
  }
  return parts;
}

}  // namespace lumeter
