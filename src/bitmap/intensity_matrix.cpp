/*
 * Fills the run state's matrix with one 32-bit intensity per pixel, row after row without gaps,
 * from the pieces a scanner yields of the input stream.
 */
#include "bitmap/intensity_matrix.h"

#include <algorithm>
#include <new>

#include "run/run_state.h"

namespace lumeter {

void read_intensities(BitmapFile& file, const PixelLayout& layout, std::int32_t* matrix) {
  const std::uint64_t width = layout.width;
  PixelScanner scanner(file, layout);
  PixelPiece piece;
  while (scanner.next(piece)) {
    std::int32_t* row = matrix + std::uint64_t{piece.first_picture_row(layout)} * width;
    // A piece within one row may begin partway along it, hence the added first_pixel; a piece of
    // several rows is filled from its first row's start.
    if (piece.rows == 1) {
      piece_intensities(piece, row + piece.first_pixel);
    } else {
      // Rows wholly past the end of the file.
      std::fill(row, row + std::uint64_t{piece.rows} * width, bmp::kMissingPixel);
    }
  }
}

bool read_intensity_matrix() {
  RunState& s = state;
  const PixelLayout layout = pixel_layout();
  try {
    // Every pixel is written by the reading below.
    s.intensity_matrix.resize(std::uint64_t{layout.width} * layout.height);
    read_intensities(*s.input_stream, layout, s.intensity_matrix.data());
  } catch (const std::bad_alloc&) {
    // The matrix is given back before failure is reported, so a caller that gets false holds no
    // half-filled one.
    free_array(s.intensity_matrix);
    return false;
  }
  return true;
}

}  // namespace lumeter
