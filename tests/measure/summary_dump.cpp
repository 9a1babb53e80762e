// The summary of a picture given on standard input, for the NumPy check
// (summary_check.py):
//
//   summary_dump WIDTH HEIGHT [--zero-min] [--csv] [--header]
//                [--column-band FIRST LAST] [--row-band FIRST LAST]
//                [--saturated-at LEVEL] [--shuffle SEED] [--file NAME]
//
// Standard input holds WIDTH × HEIGHT intensities as 32-bit integers of this
// machine's byte order, top row first. A row's saturated count is its pixels
// of LEVEL and more (none without --saturated-at). The rows go to the builder
// top first, or in an order shuffled by SEED. Prints write_summary_line's
// line, after the header with --header. The beam quantities are those of the
// whole picture without a background (with --zero-min, less the smallest
// intensity); the bands (0-based, inclusive) are the lines of the beam's
// half-maximum widths and the fringes' region.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measure/fringes.h"
#include "measure/summary.h"
#include "report/summary_lines.h"
#include "report/text_out.h"

namespace {

[[noreturn]] void usage() {
  std::fputs(
      "usage: summary_dump WIDTH HEIGHT [--zero-min] [--csv] [--header] "
      "[--column-band FIRST LAST] [--row-band FIRST LAST] [--saturated-at LEVEL] "
      "[--shuffle SEED] [--file NAME] < intensities\n",
      stderr);
  std::exit(2);
}

std::uint32_t number(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || value > UINT32_MAX) usage();
  return static_cast<std::uint32_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) usage();
  const std::uint32_t width = number(argv[1]), height = number(argv[2]);
  lumeter::SummaryBuilder builder(width, height);
  bool zero_min = false, csv = false, header = false, shuffle = false;
  lumeter::BeamSettings beam;
  beam.background = lumeter::BeamSettings::Background::none;
  lumeter::FringePicture fringes{{}, width, height, 1, 1, 0, width - 1, 0, height - 1};
  beam.whole_aperture = true;
  std::int64_t saturated_at = INT64_MAX;
  std::uint32_t seed = 0;
  std::string file = "picture";
  for (int i = 3; i < argc; ++i) {
    const std::string_view option = argv[i];
    const auto argument = [&] {
      if (++i >= argc) usage();
      return argv[i];
    };
    if (option == "--zero-min") {
      zero_min = true;
    } else if (option == "--csv") {
      csv = true;
    } else if (option == "--header") {
      header = true;
    } else if (option == "--column-band" || option == "--row-band") {
      const std::uint32_t first = number(argument());
      const std::uint32_t last = number(argument());
      if (option == "--column-band") {
        beam.fwhm_rows_first = first;
        beam.fwhm_rows_last = std::min(last, height - 1);
        fringes.first_row = first;
        fringes.last_row = std::min(last, height - 1);
      } else {
        beam.fwhm_columns_first = first;
        beam.fwhm_columns_last = std::min(last, width - 1);
        fringes.first_column = first;
        fringes.last_column = std::min(last, width - 1);
      }
    } else if (option == "--saturated-at") {
      saturated_at = number(argument());
    } else if (option == "--shuffle") {
      shuffle = true;
      seed = number(argument());
    } else if (option == "--file") {
      file = argument();
    } else {
      usage();
    }
  }

  std::vector<std::int32_t> pixels(std::size_t{width} * height);
  if (std::fread(pixels.data(), sizeof(std::int32_t), pixels.size(), stdin) != pixels.size()) {
    std::fputs("summary_dump: fewer intensities than WIDTH × HEIGHT\n", stderr);
    return 1;
  }
  std::vector<std::uint32_t> order(height);
  std::iota(order.begin(), order.end(), 0u);
  if (shuffle) {
    std::mt19937 random(seed);
    std::shuffle(order.begin(), order.end(), random);
  }
  for (std::uint32_t y : order) {
    const std::span<const std::int32_t> row(pixels.data() + std::size_t{y} * width, width);
    const auto saturated =
        std::count_if(row.begin(), row.end(), [&](std::int32_t v) { return v >= saturated_at; });
    builder.add_row(y, row, static_cast<std::uint32_t>(saturated));
  }

  lumeter::Summary summary = builder.finish(zero_min);
  if (zero_min) beam.background = lumeter::BeamSettings::Background::minimum;
  const std::vector<std::int16_t> held(pixels.begin(), pixels.end());
  summary.beam = lumeter::measure_beam({held, width, height, 1, 1, {}}, beam);
  fringes.values = held;
  lumeter::FringeSettings fringe_settings;
  if (zero_min) fringe_settings.background = summary.beam.background;
  summary.fringes = lumeter::measure_fringes(fringes, fringe_settings);
  lumeter::TextOut out(stdout);
  if (header) lumeter::write_summary_header(out, csv);
  lumeter::write_summary_line(out, file, summary, csv);
  out.flush();
  return out.ok() ? 0 : 1;
}
