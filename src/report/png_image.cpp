/*
 * Encodes an 8-bit grey picture as a PNG held in a string, and arbitrary bytes as base64 text, so
 * that a plot can embed the one through the other. With libpng, the rows are compressed straight
 * into the string through a write callback. Without it, or on failure, the picture is empty, which
 * callers must expect.
 */
#include "report/png_image.h"

#if defined(LUMETER_PNG_TIFF)
#include <png.h>

#include <csetjmp>
#endif

namespace lumeter {

#if defined(LUMETER_PNG_TIFF)
namespace {

void append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}
// Given to libpng in place of a null pointer, for which it would use its own flush and treat the
// string as a FILE.
void no_flush(png_structp) {}

}  // namespace

std::string grey_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                     std::uint32_t height) {
  // The product is taken in std::size_t, not in 32 bits; bytes beyond the last row are allowed and
  // ignored.
  if (width == 0 || height == 0 || pixels.size() < std::size_t{width} * height) return {};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return {};
  png_infop info = png_create_info_struct(png);
  std::string out;
  // libpng reports its errors by longjmp: nothing here owns memory across it
  // but `out`, which is returned empty then.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append, no_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels.data() + std::size_t{y} * width));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}
#else
std::string grey_png(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) { return {}; }
#endif

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes make 24 bits, read out as four groups of six from the top: "Man" becomes "TWFu".
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kDigits[(v >> k) & 63];
  }
  // One or two bytes left over are padded to four characters: "M" gives "TQ==" and "Ma" gives
  // "TWE=".
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace lumeter
