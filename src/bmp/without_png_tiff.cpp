// A build without libpng and libtiff: PNG and TIFF files are refused, so
// that nothing reads their rows.
#include "bmp/picture_kinds.h"

namespace lumeter {
namespace {

FormResult refused(const char* why) { return {std::nullopt, {}, why, 1, {}}; }

}  // namespace

FormResult read_png_form(BitmapFile&) {
  return refused("bitmap form not supported (PNG: built without libpng)");
}

FormResult read_tiff_form(BitmapFile&, std::uint32_t, std::uint64_t) {
  return refused("bitmap form not supported (TIFF: built without libtiff)");
}

std::uint64_t png_reader_bytes(const PixelForm&, const PixelLayout&) { return 0; }

std::uint64_t tiff_reader_bytes(const PixelForm&, const PixelLayout&) { return 0; }

std::unique_ptr<SampleRows> png_sample_rows(BitmapFile&, const PixelLayout&, const PixelForm&,
                                            std::size_t) {
  return nullptr;
}

std::unique_ptr<SampleRows> tiff_sample_rows(BitmapFile&, const PixelLayout&, const PixelForm&,
                                             std::size_t) {
  return nullptr;
}

}  // namespace lumeter
