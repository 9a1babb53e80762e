#include "bmp/picture_kinds.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace lumeter {
namespace {

using namespace std::string_view_literals;

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// A PNG holds one picture.
FormResult read_png_picture(BitmapFile& file, std::uint32_t page, std::uint64_t) {
  if (page != 0)
    return {std::nullopt, {}, "no picture " + std::to_string(page + 1) + " in the file"};
  return read_png_form(file);
}

FormResult read_bmp_picture(BitmapFile& file, std::uint32_t, std::uint64_t) {
  return read_bmp_form(file);
}

// A PNM picture's rows are read as stored; so are a TIFF's uncompressed
// strips. A run-length coded BMP, and the pictures a library decodes, are
// read front to back.
bool parts_always(const PixelForm&) { return true; }
bool parts_never(const PixelForm&) { return false; }
bool parts_tiff(const PixelForm& form) { return !form.sample.strip_offsets.empty(); }
bool parts_bmp(const PixelForm& form) { return !form.run_length; }

// The first bytes of each kind: PNG's signature; a TIFF's byte order and
// 42 (43 for BigTIFF); a PNM's P and its form's digit, also of the forms
// that are refused.
bool png_magic(std::span<const std::uint8_t> first) {
  return starts_with(first, "\x89PNG\r\n\x1a\n"sv);
}
bool tiff_magic(std::span<const std::uint8_t> first) {
  return starts_with(first, "II*\0"sv) || starts_with(first, "MM\0*"sv) ||
         starts_with(first, "II+\0"sv) || starts_with(first, "MM\0+"sv);
}
bool pnm_magic(std::span<const std::uint8_t> first) {
  return first.size() >= 2 && first[0] == 'P' && first[1] >= '1' && first[1] <= '7';
}
bool any_file(std::span<const std::uint8_t>) { return true; }

// One row a kind, in the order a file's first bytes are tried.
constexpr PictureKindRow kKinds[] = {
    {PictureKind::png, png_magic, read_png_picture, parts_never, png_reader_bytes, png_sample_rows},
    {PictureKind::tiff, tiff_magic, read_tiff_form, parts_tiff, tiff_reader_bytes,
     tiff_sample_rows},
    {PictureKind::pnm, pnm_magic, read_pnm_form, parts_always, pnm_reader_bytes,
     stored_sample_rows},
    {PictureKind::bmp, any_file, read_bmp_picture, parts_bmp, bmp_reader_bytes, nullptr},
};

}  // namespace

const PictureKindRow& picture_kind(PictureKind kind) {
  return *std::find_if(std::begin(kKinds), std::end(kKinds),
                       [kind](const PictureKindRow& row) { return row.kind == kind; });
}

FormResult read_bitmap_form(BitmapFile& file, std::uint32_t page, std::uint64_t page_offset) {
  file.keep_head();
  std::uint8_t first[kMagicBytes];
  const std::span<const std::uint8_t> head(first, file.read_at(0, first, sizeof first));
  const PictureKindRow& row =
      *std::find_if(std::begin(kKinds), std::end(kKinds),
                    [head](const PictureKindRow& kind) { return kind.recognises(head); });
  return row.read_form(file, page, page_offset);
}

bool readable_in_parts(const PixelForm& form) { return picture_kind(form.kind).in_parts(form); }

std::uint64_t sample_rows_bytes(const PixelForm& form, const PixelLayout& layout) {
  return picture_kind(form.kind).reader_bytes(form, layout);
}

}  // namespace lumeter
