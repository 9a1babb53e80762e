// The reference of the camera case of bench/run: decodes every row of a PNG
// (libpng) or every strip or tile of a TIFF's first page (libtiff) and sums
// nothing, as fast as the library goes.
//   decode_loop FILE
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Reads a PNG through libpng's low-level row interface into one reused row buffer. Returns 0 when
// all rows are decoded, 1 when libpng reports an error and 2 when the file cannot be opened; main
// passes the result on as the exit code.
int decode_png(const char* name) {
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return 2;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row;
  // setjmp gives 0 when called directly. A libpng error in a later call jumps back here with a
  // nonzero value.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return 1;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  // PNG stores 16-bit samples high byte first; the swap puts the low byte first.
  if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
  const int passes = png_set_interlace_handling(png);
  // Must follow the transformations set above, so that the row size asked for next is that of the
  // transformed rows.
  png_read_update_info(png, info);
  row.resize(png_get_rowbytes(png, info));
  const png_uint_32 height = png_get_image_height(png, info);
  // An interlaced PNG takes seven passes over all its rows, any other one.
  for (int p = 0; p < passes; ++p) {
    for (png_uint_32 r = 0; r < height; ++r) png_read_row(png, row.data(), nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return 0;
}

int decode_tiff(const char* name) {
  TIFF* t = TIFFOpen(name, "r");
  if (t == nullptr) return 2;
  std::vector<unsigned char> buffer;
  if (TIFFIsTiled(t) != 0) {
    buffer.resize(static_cast<std::size_t>(TIFFTileSize64(t)));
    for (uint32_t i = 0; i < TIFFNumberOfTiles(t); ++i) {
      TIFFReadEncodedTile(t, i, buffer.data(), static_cast<tmsize_t>(buffer.size()));
    }
  } else {
    // The size is that of a full strip, so a shorter last strip fits too.
    buffer.resize(static_cast<std::size_t>(TIFFStripSize64(t)));
    for (uint32_t i = 0; i < TIFFNumberOfStrips(t); ++i) {
      TIFFReadEncodedStrip(t, i, buffer.data(), static_cast<tmsize_t>(buffer.size()));
    }
  }
  TIFFClose(t);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: decode_loop FILE.png|FILE.tif\n");
    return 2;
  }
  const char* name = argv[1];
  const std::size_t length = std::strlen(name);
  // The test is case-sensitive: "a.PNG" goes to libtiff. The length check keeps the pointer inside
  // the name.
  if (length > 4 && std::strcmp(name + length - 4, ".png") == 0) return decode_png(name);
  return decode_tiff(name);
}
