/*
 * Decodes a band of picture rows by narrowing the layout to the stored rows that hold it; a whole
 * picture is the band of all its rows, read under scan_whole.
 */
#include "bmp/intensity_matrix.h"

#include <algorithm>

#include "bmp/bmp_format.h"

namespace lumeter {

void read_picture_rows(BitmapFile& file, const PixelLayout& layout, std::uint32_t first,
                       std::uint32_t count, std::int16_t* rows, std::uint64_t* saturated) {
  const std::uint64_t width = layout.width;
  PixelLayout band = layout;
  // Bottom-up files store the last picture row first: of 10 rows, 3 from row 2 on start at stored
  // row 10 - 2 - 3 = 5. The band must lie within the picture, or the subtraction wraps.
  const std::uint32_t stored_first = layout.top_down ? first : layout.height - first - count;
  band.data_offset =
      layout.data_offset +
      std::uint64_t{stored_first} * bmp::stored_row_bytes(bmp::kSupportedBitCount, layout.width);
  band.height = count;
  PixelScanner scanner(file, band);
  scanner.count_saturated(saturated);
  PixelPiece piece;
  while (scanner.next(piece)) {
    // Rows count from the top of the band, not of the picture.
    std::int16_t* row = rows + std::uint64_t{piece.first_picture_row(band)} * width;
    if (piece.rows == 1) {
      piece_intensities(piece, row + piece.first_pixel);
    } else {
      // Rows wholly past the end of the file.
      std::fill(row, row + std::uint64_t{piece.rows} * width,
                static_cast<std::int16_t>(bmp::kMissingPixel));
    }
  }
}

void read_intensities(BitmapFile& file, const PixelLayout& layout, std::int16_t* matrix,
                      std::uint64_t* saturated) {
  scan_whole(file, saturated,
             [&] { read_picture_rows(file, layout, 0, layout.height, matrix, saturated); });
}

}  // namespace lumeter
