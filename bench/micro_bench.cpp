// Benchmarks of the hot loops: reading and summing pixel data, and number
// formatting, each on data in memory or in the page cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bmp/bmp_format.h"
#include "bmp/intensity_matrix.h"
#include "measure/beam.h"
#include "measure/pass_parts.h"
#include "measure/profile.h"
#include "report/report_format.h"
#include "report/text_out.h"

namespace {

using namespace lumeter;

// An odd width makes the rows need padding: 3001 pixels of 3 bytes are 9003 bytes, stored as 9004,
// as bitmap rows end on a multiple of four.
constexpr std::uint32_t kWidth = 3001;
constexpr std::uint32_t kHeight = 2000;

// A 3001 × 2000 bitmap of random bytes in a temporary file.
const std::string& bitmap_path() {
  // Built on the first call only, so the benchmarks that read a bitmap share one file.
  static const std::string path = [] {
    std::string name = "/tmp/lumeter-bench-XXXXXX";
    const int fd = mkstemp(name.data());
    const std::uint64_t stride = bmp::stored_row_bytes(24, kWidth);
    // Room for the 54 bytes of headers and the padded rows. The headers are filled with random
    // bytes too, as the benchmarks take the picture's shape from layout().
    std::vector<unsigned char> bytes(54 + stride * kHeight);
    // A fixed seed gives the same bytes in every run, so timings compare.
    std::mt19937 random(1);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    // A short write ends the program as well, since the readers count on all the rows being there.
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::abort();
    }
    close(fd);
    std::atexit([] { unlink(bitmap_path().c_str()); });
    return name;
  }();
  return path;
}

// Must agree with the file bitmap_path() writes; the fields not set here keep their defaults.
PixelLayout layout() {
  PixelLayout l;
  l.width = kWidth;
  l.height = kHeight;
  return l;
}

// Counts pixel bytes without row padding, 3 × 3001 × 2000 = 18,006,000 an iteration. The iteration
// count is widened first, so the product is formed in 64 bits.
void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3 * kWidth * kHeight);
}

// The file is opened and the totals are allocated before the loop, so only the reading and summing
// is timed.
void BM_ColumnTotals(benchmark::State& state) {
  auto file = BitmapFile::open(bitmap_path());
  std::vector<std::int64_t> totals(kWidth);
  for (auto _ : state) {
    column_totals(*file, layout(), totals);
    benchmark::DoNotOptimize(totals.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_ColumnTotals);

void BM_RowTotals(benchmark::State& state) {
  auto file = BitmapFile::open(bitmap_path());
  std::vector<std::int64_t> totals(kHeight);
  for (auto _ : state) {
    row_totals(*file, layout(), totals);
    benchmark::DoNotOptimize(totals.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_RowTotals);

void BM_RowThroughBrightest(benchmark::State& state) {
  auto file = BitmapFile::open(bitmap_path());
  std::vector<std::int64_t> line(kWidth);
  for (auto _ : state) benchmark::DoNotOptimize(row_through_brightest(*file, layout(), line));
  set_bytes(state);
}
BENCHMARK(BM_RowThroughBrightest);

void BM_ReadIntensities(benchmark::State& state) {
  auto file = BitmapFile::open(bitmap_path());
  // One value a pixel, 6,002,000 in all. A sum of three 8-bit channels is at most 765 and fits 16
  // bits.
  std::vector<std::int16_t> matrix(std::uint64_t{kWidth} * kHeight);
  for (auto _ : state) {
    read_intensities(*file, layout(), matrix.data());
    benchmark::DoNotOptimize(matrix.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_ReadIntensities);

// Formatting benchmarks write through the usual 1 MiB buffer into /dev/null.
std::FILE* null_output() {
  static std::FILE* file = std::fopen("/dev/null", "w");
  return file;
}

std::vector<std::int16_t> intensities() {
  std::vector<std::int16_t> values(std::uint64_t{kWidth} * kHeight);
  std::mt19937 random(2);
  // Gives 0 to 765, the range of a sum of three 8-bit channels, so the numbers have one to three
  // digits.
  for (auto& v : values) v = static_cast<std::int16_t>(random() % 766);
  return values;
}

void BM_GridOfIntensities(benchmark::State& state) {
  const auto values = intensities();
  for (auto _ : state) {
    // A new writer each time, flushed inside the loop, so that the timing covers the whole output
    // and no text is left over for the next iteration.
    TextOut out(null_output());
    write_pixel_grid(out, std::span<const std::int16_t>(values), kWidth);
    out.flush();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_GridOfIntensities)->Unit(benchmark::kMillisecond);

void BM_ArrayOfNormalisedValues(benchmark::State& state) {
  const auto values = intensities();
  for (auto _ : state) {
    TextOut out(null_output());
    // 765 is the greatest value intensities() can give.
    write_normalised_pixel_array(out, std::span<const std::int16_t>(values), kWidth, 765);
    out.flush();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_ArrayOfNormalisedValues)->Unit(benchmark::kMillisecond);

// %g of values that never repeat: the formatting itself, without the table
// of recent values.
void BM_FormatDistinctG(benchmark::State& state) {
  std::vector<double> values(1 << 16);
  std::mt19937_64 random(3);
  // Whole numbers from 0 to 1999999 divided by 1999999, so the values run from 0 to 1 with both
  // ends possible.
  for (auto& v : values) v = static_cast<double>(random() % 2000000) / 1999999.0;
  char text[32];
  for (auto _ : state) {
    for (double v : values) benchmark::DoNotOptimize(format_g(text, v));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_FormatDistinctG);

// The C library's own %g as the yardstick for BM_FormatDistinctG. Seed, count and formula must
// stay the same in both, or their rates no longer compare.
void BM_PrintfG(benchmark::State& state) {
  std::vector<double> values(1 << 16);
  std::mt19937_64 random(3);
  for (auto& v : values) v = static_cast<double>(random() % 2000000) / 1999999.0;
  char text[32];
  for (auto _ : state) {
    for (double v : values) benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%g", v));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_PrintfG);

// The beam's numbers of a held 4000 × 3000 camera frame (a spot of D4σ 400
// pixels, 600 counts over a dark level of 30, noise of 9) from what the
// reading gathered of its rows, as a summary measures it, with the threads of
// a single bitmap's pass and in one.
void BM_MeasureBeam(benchmark::State& state) {
  constexpr std::uint32_t kFrameWidth = 4000, kFrameHeight = 3000;
  // Static, because the library may call this function several times, for each argument and to
  // settle the iteration count; the 12 million pixels are made once.
  static const std::vector<std::int16_t> frame = [] {
    std::vector<std::int16_t> values(std::size_t{kFrameWidth} * kFrameHeight);
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 9.0);
    for (std::uint32_t r = 0; r < kFrameHeight; ++r) {
      for (std::uint32_t c = 0; c < kFrameWidth; ++c) {
        const double dx = c - 1880.0, dy = r - 1560.0;
        // With D4σ = 4σ, exp(-d²/2σ²) becomes exp(-8d²/D4σ²). At 200 pixels from the centre that
        // is exp(-2), about 0.135, so the value there is about 111 before noise.
        const double value = 30 + 600 * std::exp(-8 * (dx * dx + dy * dy) / (400.0 * 400.0));
        // Noise can take a dark pixel below zero, so it is cut off there; the top, about 630 plus
        // noise, is far within 16 bits.
        values[std::size_t{r} * kFrameWidth + c] =
            static_cast<std::int16_t>(std::max(0.0, std::round(value + noise(random))));
      }
    }
    return values;
  }();
  static const BeamRows rows = [] {
    BeamRows gathered;
    // One entry a row, marked unknown before the scan begins.
    gathered.greatest_box.assign(kFrameHeight, BeamRows::kUnknown);
    BeamRowScan scan(frame, kFrameWidth, kFrameHeight, gathered);
    for (std::uint32_t r = 0; r < kFrameHeight; ++r) scan.held(r);
    // Comes after the last row, when the scan's sums cover the whole frame.
    scan.add_sums_to(gathered);
    return gathered;
  }();
  BeamPicture picture{frame, kFrameWidth, kFrameHeight, 1, 1, {}};
  // The picture holds only a pointer; the rows are static and so outlast it.
  picture.rows = &rows;
  allow_pass_threads(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(measure_beam(picture, {}));
  // Puts the limit back to one thread, as it is set outside this benchmark's own state and would
  // otherwise carry over to what runs next.
  allow_pass_threads(1);
}
BENCHMARK(BM_MeasureBeam)->Arg(1)->Arg(kMostPassThreads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
