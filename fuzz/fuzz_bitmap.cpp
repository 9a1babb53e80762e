// Takes arbitrary bytes as a bitmap file and runs the header check and every
// analysis mode and source on it, each with and without the minimum shift,
// reporting on the screen. Every run is made twice: on a regular file, read by
// offset through mapped windows, and on a pipe, which can only be read in
// order.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bmp/header.h"
#include "bmp/mapped_window.h"
#include "bmp/pixel_form.h"
#include "fuzz_support.h"
#include "measure/memory_budget.h"
#include "measure/pass_parts.h"
#include "measure/profile.h"
#include "measure/row_measure.h"

namespace {

constexpr const char* kScripts[] = {
    "c\nt\nn\n\n", "c\nt\ny\n\n", "c\nm\nn\n\n", "c\nm\ny\n\n", "r\nt\nn\n\n",
    "r\nt\ny\n\n", "r\nm\nn\n\n", "r\nm\ny\n\n", "p\nn\n\ni\n", "p\ny\n\nn\n",
};

std::string fd_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Pipes are grown to at most this; larger inputs go in as regular files only.
constexpr std::size_t kMaxPipeBytes = std::size_t{16} << 20;

// Puts all of `data` into the pipe whose writing end is `fd`, growing the pipe
// first when the data needs more than it holds. False when the data does not
// fit: the write end never blocks, as nothing reads the pipe meanwhile.
bool fill_pipe(int fd, const std::uint8_t* data, std::size_t size) {
  const int capacity = fcntl(fd, F_GETPIPE_SZ);
  if (capacity < 0) return false;
  if (size > static_cast<std::size_t>(capacity)) {
    if (size > kMaxPipeBytes) return false;
    const int grown = fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
    if (grown < 0 || static_cast<std::size_t>(grown) < size) return false;
  }
  if (fcntl(fd, F_SETFL, O_NONBLOCK) != 0) return false;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = write(fd, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Runs `script` on the data as a pipe that holds all of it and has no writer
// left, so that the program reads the data and then the end of the input.
// False when the data does not fit a pipe.
bool run_on_pipe(const char* script, const std::uint8_t* data, std::size_t size) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const bool filled = fill_pipe(ends[1], data, size);
  close(ends[1]);
  // The program opens the pipe afresh by this name, as it would a named file.
  if (filled) lumeter::fuzzing::run_with_answers(fd_name(ends[0]) + "\n" + script);
  close(ends[0]);
  return filled;
}

}  // namespace

namespace {

// The same bytes summed up from the file in memory and from the regular file
// `on_disk` (read through mapped windows, or by pread where mapping is
// refused) agree.
void check_same_summary(const lumeter::Summary& a, const lumeter::Summary& b) {
  const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  if (a.total != b.total || a.peak != b.peak || a.peak_x != b.peak_x || a.peak_y != b.peak_y ||
      a.saturated != b.saturated || !same(a.beam.d4sigma, b.beam.d4sigma) ||
      !same(a.beam.centroid_x, b.beam.centroid_x) ||
      lumeter::beam_flags(a.beam) != lumeter::beam_flags(b.beam)) {
    std::fprintf(stderr, "the summary of the mapped file differs from the one in memory\n");
    std::abort();
  }
}

// The command line's reading of every bitmap form: each channel a row at a
// time, and the summary with and without bands, as long as the picture is
// small enough for a fuzzer.
// Every profile of a 24-bit picture, with the brightest pixels found.
std::vector<std::int64_t> all_profiles(lumeter::BitmapFile& file,
                                       const lumeter::PixelLayout& layout) {
  using namespace lumeter;
  std::vector<std::int64_t> columns(layout.width), rows(layout.height);
  std::vector<std::int64_t> row_line(layout.width), column_line(layout.height);
  std::uint64_t saturated = 0;
  column_totals(file, layout, columns, &saturated);
  row_totals(file, layout, rows, &saturated);
  const BrightestPixel a = row_through_brightest(file, layout, row_line, &saturated);
  const BrightestPixel b = column_through_brightest(file, layout, column_line, &saturated);
  std::vector<std::int64_t> all = columns;
  for (const auto* v : {&rows, &row_line, &column_line})
    all.insert(all.end(), v->begin(), v->end());
  all.insert(all.end(), {a.intensity, a.row, a.column, b.intensity, b.row, b.column,
                         static_cast<std::int64_t>(saturated)});
  return all;
}

// The profiles read in one piece and cut into parts of a few rows for
// three threads, in memory and by pread from the file on disk.
void check_profiles_in_parts(lumeter::BitmapFile& file, const lumeter::PixelLayout& layout,
                             const std::string& on_disk) {
  using namespace lumeter;
  const std::vector<std::int64_t> expected = all_profiles(file, layout);
  allow_pass_threads(3);
  set_least_part_bytes_for_testing(512);
  // As after a refused mapping: read by pread, so in parts.
  std::optional<BitmapFile> refused = BitmapFile::open(on_disk);
  if (refused) refused->stop_mapping(false);
  const bool same = all_profiles(file, layout) == expected &&
                    (!refused || all_profiles(*refused, layout) == expected);
  allow_pass_threads(1);
  set_least_part_bytes_for_testing(kLeastPartBytes);
  if (!same) {
    std::fprintf(stderr, "the profiles differ when read in parts\n");
    std::abort();
  }
}

void read_every_form(const std::uint8_t* data, std::size_t size, const std::string& on_disk) {
  using namespace lumeter;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  BitmapFile file = BitmapFile::from_bytes(bytes);
  std::optional<BitmapFile> mapped = BitmapFile::open(on_disk);
  const FormResult form = read_bitmap_form(file);
  if (!form.form) return;
  const std::uint64_t pixels = std::uint64_t{form.layout.width} * form.layout.height;
  if (pixels > fuzzing::kPassMemoryLimit / 16) return;
  // Row by row and in runs of rows alike: the same picture and saturation,
  // the rows one by one marking their saturated pixels, as many as they count.
  for (Channel channel : {Channel::sum, Channel::red, Channel::green, Channel::blue}) {
    const std::size_t width = form.layout.width;
    std::vector<std::int32_t> by_rows(width * form.layout.height), by_runs(by_rows.size());
    std::uint64_t saturated_rows = 0, saturated_runs = 0;
    RowReader reader(file, form.layout, *form.form, channel);
    reader.mark_saturated(true);
    std::uint32_t row = 0, saturated = 0;
    std::span<const std::int32_t> intensities;
    while (reader.next(row, intensities, saturated)) {
      std::copy(intensities.begin(), intensities.end(), by_rows.begin() + row * width);
      saturated_rows += saturated;
      const std::span<const std::uint8_t> marks = reader.saturated_marks();
      std::uint32_t marked = 0;
      for (const std::uint8_t mark : marks) marked += mark;
      if (marks.size() != width || marked != saturated) {
        std::fprintf(stderr, "the saturated marks differ from the count\n");
        std::abort();
      }
    }
    RowReader runs(file, form.layout, *form.form, channel);
    RowRun run;
    while (runs.next_run(run)) {
      for (std::uint32_t r = 0; r < run.rows; ++r) {
        std::copy(run.intensities.begin(), run.intensities.end(),
                  by_runs.begin() + (run.first_picture_row + r) * width);
      }
      saturated_runs += std::uint64_t{run.saturated} * run.rows;
    }
    if (by_rows != by_runs || saturated_rows != saturated_runs) {
      std::fprintf(stderr, "rows read in runs differ from the rows one by one\n");
      std::abort();
    }
  }
  const LineBand band{0, std::min(form.layout.width, form.layout.height) / 2};
  const Summary whole = summarise(file, form.layout, *form.form, Channel::sum, {});
  SummaryChoice banded;
  banded.column_band = banded.row_band = band;
  banded.zero_min = true;
  banded.beam.background = BeamSettings::Background::minimum;
  summarise(file, form.layout, *form.form, Channel::red, banded);
  if (mapped)
    check_same_summary(whole, summarise(*mapped, form.layout, *form.form, Channel::sum, {}));
  // The column through the brightest pixel of a 24-bit picture from a file
  // known to sit in large folios, whose sparse second reading then maps too.
  const bool bmp24 = form.form->kind == PictureKind::bmp && form.form->bits_per_pixel == 24;
  if (bmp24) {
    std::optional<BitmapFile> large = BitmapFile::open(on_disk);
    if (large) {
      large->found_cache_pages(BitmapFile::CachePages::large);
      std::vector<std::int64_t> expected(form.layout.height), got(form.layout.height);
      const BrightestPixel a = column_through_brightest(file, form.layout, expected);
      const BrightestPixel b = column_through_brightest(*large, form.layout, got);
      if (expected != got || a.intensity != b.intensity || a.column != b.column) {
        std::fprintf(stderr, "the column through the brightest pixel differs when mapped\n");
        std::abort();
      }
    }
  }
  // And with every mapping refused, as a system short of memory may: read by
  // pread from the first window on.
  MappedWindow::refuse_for_testing(true);
  std::optional<BitmapFile> refused = BitmapFile::open(on_disk);
  if (refused) {
    check_same_summary(whole, summarise(*refused, form.layout, *form.form, Channel::sum, {}));
  }
  if (bmp24) check_profiles_in_parts(file, form.layout, on_disk);
  MappedWindow::refuse_for_testing(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumeter;
  static const int fd = [] {
    limit_pass_memory(fuzzing::kPassMemoryLimit);
    return memfd_create("bitmap", MFD_CLOEXEC);
  }();
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

  const std::string name = fd_name(fd);
  for (const char* script : kScripts) fuzzing::run_with_answers(name + "\n" + script);
  // A pipe is read once: every run gets one of its own.
  for (const char* script : kScripts) {
    if (!run_on_pipe(script, data, size)) break;
  }
  read_every_form(data, size, name);
  return 0;
}
