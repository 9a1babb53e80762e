/*
 * Decides in how many parts a pass over decoded rows reads its file.
 */
#include "measure/row_runs.h"

namespace lumeter {

unsigned reading_parts(BitmapFile& file, const PixelLayout& layout, const PixelForm& form) {
  if (!file.seekable() || !readable_in_parts(form)) return 1;
  const std::uint64_t pixels = std::uint64_t{layout.width} * layout.height;
  // 3000 x 2000 pixels give 5 parts, if threads and rows allow.
  const auto parts = static_cast<unsigned>(std::clamp<std::uint64_t>(
      pixels >> 20, 1, std::min<std::uint64_t>(pass_threads(), std::max(layout.height, 1u))));
  return parts > 1 ? parts_mapped_or_copied(file, parts) : parts;
}

}  // namespace lumeter
