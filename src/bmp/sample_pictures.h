// The readers of pictures stored as rows of samples: binary PGM and PPM,
// read directly; PNG through libpng; TIFF through libtiff. Each reads the
// form from the file's headers and, for a pass, hands out its rows (see
// SampleRows in pixel_form.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_form.h"

namespace lumeter {

// Picture `page` of a PNM file (P5 or P6; several pictures follow each
// other), or the one whose header starts at `page_offset` when it is not 0. The plain forms (P1 to
// P3), P4 and PAM (P7) are refused as "bitmap form not supported (PNM P2)" and the like.
// After a picture, anything but white space and NUL bytes is a later one; a
// later one whose header is broken (of any other form too) is a page of its
// own, refused as "bitmap form not supported (PNM header)", and the last.
FormResult read_pnm_form(BitmapFile& file, std::uint32_t page, std::uint64_t page_offset);

FormResult read_png_form(BitmapFile& file);

// Page `page` of a TIFF file, or the one whose directory is at
// `page_offset` when it is not 0: 8- and 16-bit unsigned grey and RGB
// samples, uncompressed or LZW, Deflate or PackBits coded, in strips or
// tiles.
FormResult read_tiff_form(BitmapFile& file, std::uint32_t page, std::uint64_t page_offset);

// The rows of `layout`, each stored whole from a known offset: PNM pictures
// and uncompressed TIFF strips, read `block_bytes` at a time.
std::unique_ptr<SampleRows> stored_sample_rows(BitmapFile& file, const PixelLayout& layout,
                                               const PixelForm& form, std::size_t block_bytes);
std::unique_ptr<SampleRows> png_sample_rows(BitmapFile& file, const PixelLayout& layout,
                                            const PixelForm& form);
std::unique_ptr<SampleRows> tiff_sample_rows(BitmapFile& file, const PixelLayout& layout,
                                             const PixelForm& form);

// A stored row's bytes.
inline std::uint64_t sample_row_bytes(const SampleForm& form, std::uint32_t width) {
  return std::uint64_t{width} * static_cast<std::uint32_t>(form.samples) *
         static_cast<std::uint32_t>(form.bits / 8);
}

}  // namespace lumeter
