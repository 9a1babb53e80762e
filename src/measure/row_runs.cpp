#include "measure/row_runs.h"

#include "bmp/file_window.h"

namespace lumeter {

unsigned reading_parts(BitmapFile& file, const PixelLayout& layout, const PixelForm& form) {
  if (!file.seekable() || !readable_in_parts(form)) return 1;
  const std::uint64_t pixels = std::uint64_t{layout.width} * layout.height;
  const auto parts = static_cast<unsigned>(std::clamp<std::uint64_t>(
      pixels >> 20, 1, std::min<std::uint64_t>(pass_threads(), std::max(layout.height, 1u))));
  if (parts > 1 && file.descriptor() >= 0) {
    FileWindow::judge_cache_pages(file, PixelScanner::kBlockBytes);
    if (FileWindow::maps(file, PixelScanner::kBlockBytes)) {
      if (parts < kMostPassThreads) return 1;
      file.read_by_copying(true);
    }
  }
  return parts;
}

}  // namespace lumeter
