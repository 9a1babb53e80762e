// The kinds of picture file the command-line mode reads, one row each in one
// table (picture_kinds.cpp): how a file of the kind is known by its first
// bytes, how its form is read, whether it is read in parts, what its reader
// holds, and the reader of its rows. Each kind's own code is a file of its
// own: bmp.cpp, pnm.cpp, png.cpp (libpng), tiff.cpp (libtiff); a build
// without libpng and libtiff has without_png_tiff.cpp for the last two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_form.h"

namespace lumeter {

// A kind's row: what read_bitmap_form, readable_in_parts, sample_rows_bytes
// and RowReader ask of it, each once a picture (a reader).
struct PictureKindRow {
  PictureKind kind;
  // Whether a file whose first bytes (kMagicBytes, fewer in a shorter file)
  // are `first` is of this kind. The rows are asked in order: the last, BMP,
  // takes every file, and refuses what is not a bitmap.
  bool (*recognises)(std::span<const std::uint8_t> first);
  // The form of picture `page` of the file (from 0), or of the one at
  // `page_offset` when it is not 0 (see read_bitmap_form).
  FormResult (*read_form)(BitmapFile& file, std::uint32_t page, std::uint64_t page_offset);
  // readable_in_parts and sample_rows_bytes of a form of the kind.
  bool (*in_parts)(const PixelForm& form);
  std::uint64_t (*reader_bytes)(const PixelForm& form, const PixelLayout& layout);
  // The reader of a picture's rows of samples, reading `block_bytes` at a
  // time where it reads the file itself; null for BMP, whose rows RowReader
  // decodes in place.
  std::unique_ptr<SampleRows> (*sample_rows)(BitmapFile& file, const PixelLayout& layout,
                                             const PixelForm& form, std::size_t block_bytes);
};

// The first bytes of a file its kind is known by: a PNG's signature.
inline constexpr std::size_t kMagicBytes = 8;

// The row of `kind`.
const PictureKindRow& picture_kind(PictureKind kind);

// What each kind's file gives its row.

// BMP (bmp.cpp): the headers as read_any_bitmap_header reads them, refused
// as "not a bitmap" without the signature and "image size not supported"
// outside size_supported, then read_pixel_form.
FormResult read_bmp_form(BitmapFile& file);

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

// The bytes a reader of each kind holds (see sample_rows_bytes).
std::uint64_t bmp_reader_bytes(const PixelForm& form, const PixelLayout& layout);
std::uint64_t pnm_reader_bytes(const PixelForm& form, const PixelLayout& layout);
std::uint64_t png_reader_bytes(const PixelForm& form, const PixelLayout& layout);
std::uint64_t tiff_reader_bytes(const PixelForm& form, const PixelLayout& layout);

// The rows of `layout`, each stored whole from a known offset: PNM pictures
// and uncompressed TIFF strips, read `block_bytes` at a time.
std::unique_ptr<SampleRows> stored_sample_rows(BitmapFile& file, const PixelLayout& layout,
                                               const PixelForm& form, std::size_t block_bytes);
// PNG rows as libpng decodes them; TIFF rows as libtiff decodes them, or
// stored_sample_rows' of uncompressed strips.
std::unique_ptr<SampleRows> png_sample_rows(BitmapFile& file, const PixelLayout& layout,
                                            const PixelForm& form, std::size_t block_bytes);
std::unique_ptr<SampleRows> tiff_sample_rows(BitmapFile& file, const PixelLayout& layout,
                                             const PixelForm& form, std::size_t block_bytes);

// A stored row's bytes.
inline std::uint64_t sample_row_bytes(const SampleForm& form, std::uint32_t width) {
  return std::uint64_t{width} * static_cast<std::uint32_t>(form.samples) *
         static_cast<std::uint32_t>(form.bits / 8);
}

}  // namespace lumeter
