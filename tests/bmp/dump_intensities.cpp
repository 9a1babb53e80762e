// Prints the intensities RowReader gives for a bitmap, for the cross-check
// against Pillow (pillow_check.py):
//   dump_intensities FILE [sum|red|green|blue]
// prints "WIDTH HEIGHT SATURATED", then the picture's rows top first, one a
// line, or "refused: REASON" for a form that is not read.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bmp/bitmap_file.h"
#include "bmp/header.h"
#include "bmp/pixel_form.h"

int main(int argc, char** argv) {
  using namespace lumeter;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: dump_intensities FILE [sum|red|green|blue]\n");
    return 2;
  }
  Channel channel = Channel::sum;
  if (argc == 3) {
    const std::string name = argv[2];
    if (name == "red") {
      channel = Channel::red;
    } else if (name == "green") {
      channel = Channel::green;
    } else if (name == "blue") {
      channel = Channel::blue;
    } else if (name != "sum") {
      std::fprintf(stderr, "dump_intensities: unknown channel %s\n", argv[2]);
      return 2;
    }
  }
  std::optional<BitmapFile> file = BitmapFile::open(argv[1]);
  if (!file) {
    std::fprintf(stderr, "dump_intensities: cannot open %s\n", argv[1]);
    return 2;
  }
  const FormResult form = read_bitmap_form(*file);
  if (!form.form) {
    std::printf("refused: %s\n", form.refusal.c_str());
    return 0;
  }
  const std::uint32_t width = form.layout.width;
  const std::uint32_t height = form.layout.height;
  std::vector<std::int32_t> picture(std::size_t{width} * height);
  std::uint64_t saturated = 0;
  RowReader reader(*file, form.layout, *form.form, channel);
  std::uint32_t row = 0;
  std::span<const std::int32_t> values;
  std::uint32_t row_saturated = 0;
  while (reader.next(row, values, row_saturated)) {
    std::memcpy(picture.data() + std::size_t{row} * width, values.data(), values.size_bytes());
    saturated += row_saturated;
  }
  std::printf("%u %u %llu\n", width, height, static_cast<unsigned long long>(saturated));
  for (std::uint32_t r = 0; r < height; ++r) {
    for (std::uint32_t c = 0; c < width; ++c) {
      std::printf(c == 0 ? "%d" : " %d", picture[std::size_t{r} * width + c]);
    }
    std::printf("\n");
  }
  return std::ferror(stdout) != 0 ? 1 : 0;
}
