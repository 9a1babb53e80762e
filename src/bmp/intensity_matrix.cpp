#include "bmp/intensity_matrix.h"

#include <algorithm>

#include "bmp/bmp_format.h"

namespace lumeter {

void read_intensities(BitmapFile& file, const PixelLayout& layout, std::int16_t* matrix,
                      std::uint64_t* saturated) {
  scan_whole(file, saturated, [&] {
    const std::uint64_t width = layout.width;
    PixelScanner scanner(file, layout);
    scanner.count_saturated(saturated);
    PixelPiece piece;
    while (scanner.next(piece)) {
      std::int16_t* row = matrix + std::uint64_t{piece.first_picture_row(layout)} * width;
      if (piece.rows == 1) {
        piece_intensities(piece, row + piece.first_pixel);
      } else {
        // Rows wholly past the end of the file.
        std::fill(row, row + std::uint64_t{piece.rows} * width,
                  static_cast<std::int16_t>(bmp::kMissingPixel));
      }
    }
  });
}

}  // namespace lumeter
