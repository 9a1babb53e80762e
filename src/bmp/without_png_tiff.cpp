// A build without libpng and libtiff: PNG and TIFF files are refused.
#include "bmp/sample_pictures.h"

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

std::unique_ptr<SampleRows> png_sample_rows(BitmapFile&, const PixelLayout&, const PixelForm&) {
  return nullptr;
}

std::unique_ptr<SampleRows> tiff_sample_rows(BitmapFile&, const PixelLayout&, const PixelForm&) {
  return nullptr;
}

}  // namespace lumeter
