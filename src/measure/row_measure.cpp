#include "measure/row_measure.h"

#include <algorithm>
#include <new>
#include <span>
#include <vector>

#include "bmp/cpu_clones.h"
#include "bmp/file_window.h"
#include "measure/fringes.h"
#include "measure/memory_budget.h"
#include "measure/pass_parts.h"

namespace lumeter {
namespace {

// The picture kept whole while the brightest pixel is searched or the
// summary measures it: 16 bits a pixel where its intensities fit them.
template <class Pixel>
using HeldPicture = WorkingArray<Pixel>;

// The beam and the fringes of a picture of fewer pixels are measured one
// after the other: waking a second thread for them costs more than they do,
// and a stream of many small frames would spend its time handing them over.
constexpr std::uint64_t kLeastSideBySidePixels = std::uint64_t{1} << 14;

// Calls f with a value of the type a picture of `form` is held in: 16 bits
// signed for intensities up to 32767 (every 8-bit form, also less a dark
// frame), 16 bits unsigned for 16-bit grey or one 16-bit channel, else 32.
template <class F>
decltype(auto) with_held_pixel(const PixelForm& form, Channel channel, bool dark, F f) {
  const std::int64_t greatest = form.greatest_intensity(channel);
  if (greatest <= INT16_MAX) return f(std::int16_t{});
  if (!dark && greatest <= UINT16_MAX) return f(std::uint16_t{});
  return f(std::int32_t{});
}

bool in_band(std::optional<LineBand> band, std::uint32_t line) {
  return !band || (line >= band->first && line <= band->last);
}

// How many of the `count` lines from `first` on lie in the band.
std::uint64_t lines_in_band(std::optional<LineBand> band, std::uint32_t first,
                            std::uint32_t count) {
  if (!band) return count;
  const std::uint64_t from = std::max<std::uint64_t>(first, band->first);
  const std::uint64_t to =
      std::min<std::uint64_t>(std::uint64_t{first} + count, std::uint64_t{band->last} + 1);
  return to > from ? to - from : 0;
}

// The rows of a run copied into a picture of width columns, `Value` a pixel.
template <class Value>
void copy_run(const RowRun& run, std::uint64_t width, Value* picture) {
  for (std::uint64_t r = run.first_picture_row; r < std::uint64_t{run.first_picture_row} + run.rows;
       ++r) {
    std::copy(run.intensities.begin(), run.intensities.end(),
              picture + static_cast<std::ptrdiff_t>(r * width));
  }
}

// The runs of a reader cut to a region: rows outside it are left out, the
// rest come numbered from the region's top row, with the intensities of its
// columns and the saturated pixels among them. Without a region, the
// reader's runs as they are.
class RegionRuns {
 public:
  // With `marks`, saturated_marks() tells which pixels of a run are
  // saturated; `row_offset` is the picture row of the reader's own row 0.
  RegionRuns(RowReader& reader, std::optional<PixelRect> region, bool marks = false,
             std::uint32_t row_offset = 0)
      : reader_(reader), region_(region), row_offset_(row_offset) {
    if (region_ || marks) reader_.mark_saturated(true);
  }

  // The marks of the last run's pixels, one byte each (1: saturated).
  std::span<const std::uint8_t> saturated_marks() const {
    const std::span<const std::uint8_t> marks = reader_.saturated_marks();
    return region_ ? marks.subspan(region_->x, region_->width) : marks;
  }

  bool next_run(RowRun& run) {
    if (!region_) {
      if (!reader_.next_run(run)) return false;
      run.first_picture_row += row_offset_;
      return true;
    }
    const PixelRect& r = *region_;
    while (reader_.next_run(whole_)) {
      whole_.first_picture_row += row_offset_;
      const std::uint64_t first = std::max<std::uint64_t>(whole_.first_picture_row, r.y);
      const std::uint64_t end = std::min<std::uint64_t>(
          std::uint64_t{whole_.first_picture_row} + whole_.rows, std::uint64_t{r.y} + r.height);
      if (first >= end) continue;
      run.first_picture_row = static_cast<std::uint32_t>(first - r.y);
      run.rows = static_cast<std::uint32_t>(end - first);
      run.intensities = whole_.intensities.subspan(r.x, r.width);
      run.missing = whole_.missing;
      run.saturated = 0;
      if (whole_.saturated > 0) {
        const std::span<const std::uint8_t> marks = reader_.saturated_marks().subspan(r.x, r.width);
        for (const std::uint8_t mark : marks) run.saturated += mark;
      }
      return true;
    }
    return false;
  }

 private:
  RowReader& reader_;
  std::optional<PixelRect> region_;
  std::uint32_t row_offset_;
  RowRun whole_;
};

// The layout of what a pass over a region measures: the region's size.
PixelLayout measured_layout(const PixelLayout& layout, std::optional<PixelRect> region) {
  if (!region) return layout;
  PixelLayout cut = layout;
  cut.width = region->width;
  cut.height = region->height;
  return cut;
}

// A band in the whole picture's numbers as the region counts its lines.
std::optional<LineBand> band_in(std::optional<LineBand> band, std::uint32_t first_line) {
  if (!band) return band;
  return LineBand{band->first - std::min(band->first, first_line),
                  band->last - std::min(band->last, first_line)};
}

// Sets first and last to a band's lines in a picture of `lines` lines: its
// first, and its last cut to the picture (first > last where it lies past it).
void set_band_lines(const LineBand& band, std::uint32_t lines, std::uint32_t& first,
                    std::uint32_t& last) {
  first = band.first;
  last = std::min(band.last, lines - 1);
}

// totals[x] += row[x], a loop that vectorises.
LUMETER_AVX2_CLONES void add_row_into(const std::int32_t* __restrict row,
                                      ProfileValue* __restrict totals, std::uint64_t width) {
  for (std::uint64_t x = 0; x < width; ++x) totals[x] += row[x];
}

template <class Pixel>
void read_profile(RegionRuns& reader, const PixelLayout& layout, const PassChoice& choice,
                  std::optional<LineBand> band, Measurement& m) {
  const bool columns = choice.mode == Mode::columns;
  const std::uint64_t width = layout.width;
  m.profile.assign(columns ? layout.width : layout.height, 0);
  m.normalised_profile.resize(m.profile.size());
  RowRun run;
  if (choice.source == Source::totals) {
    // A run's rows are alike: each adds the same to every column, and has the
    // same total.
    while (reader.next_run(run)) {
      m.saturated += std::uint64_t{run.saturated} * run.rows;
      const std::span<const std::int32_t> row = run.intensities;
      if (columns) {
        const auto rows =
            static_cast<ProfileValue>(lines_in_band(band, run.first_picture_row, run.rows));
        if (rows == 0) continue;
        if (rows == 1) {
          add_row_into(row.data(), m.profile.data(), width);
        } else {
          for (std::uint64_t x = 0; x < width; ++x) m.profile[x] += rows * row[x];
        }
      } else {
        ProfileValue total = 0;
        for (std::uint64_t x = 0; x < width; ++x) {
          if (in_band(band, static_cast<std::uint32_t>(x))) total += row[x];
        }
        std::fill_n(m.profile.begin() + run.first_picture_row, run.rows, total);
      }
    }
  } else {
    HeldPicture<Pixel> picture(width * layout.height);
    while (reader.next_run(run)) {
      m.saturated += std::uint64_t{run.saturated} * run.rows;
      copy_run(run, width, picture.data());
    }
    // The brightest pixel, as the 24-bit passes find it: starting from a
    // pixel of 0 at the top left, a row at a time from the top.
    BrightestPixel best;
    for (std::uint32_t r = 0; r < layout.height; ++r) {
      const Pixel* row = picture.data() + std::uint64_t{r} * width;
      const Pixel* greatest = std::max_element(row, row + width);
      if (width != 0 && row_holds_brighter(best, *greatest, r)) {
        best = {*greatest, r, static_cast<std::uint32_t>(greatest - row)};
      }
    }
    if (columns) {
      for (std::uint64_t x = 0; x < width; ++x) m.profile[x] = picture[best.row * width + x];
    } else {
      for (std::uint64_t r = 0; r < layout.height; ++r) {
        m.profile[r] = picture[r * width + best.column];
      }
      m.divisor_floor = best.intensity;
    }
  }
}

// The matrix a pass of pixels of `Pixel` fills.
WorkingArray<std::int16_t>& matrix_of(Measurement& m, std::int16_t) { return m.matrix; }
WorkingArray<std::uint16_t>& matrix_of(Measurement& m, std::uint16_t) { return m.matrix_u16; }
WorkingArray<std::int32_t>& matrix_of(Measurement& m, std::int32_t) { return m.matrix_32; }

template <class Pixel>
void read_pixels(RegionRuns& reader, const PixelLayout& layout, Measurement& m) {
  const std::uint64_t width = layout.width;
  const std::uint64_t count = width * layout.height;
  WorkingArray<Pixel>& matrix = matrix_of(m, Pixel{});
  matrix.resize(count);
  RowRun run;
  while (reader.next_run(run)) {
    m.saturated += std::uint64_t{run.saturated} * run.rows;
    copy_run(run, width, matrix.data());
  }
}

}  // namespace

std::optional<std::uint64_t> row_measurement_bytes(const PixelLayout& whole,
                                                   const PassChoice& choice,
                                                   std::optional<PixelRect> region,
                                                   unsigned pixel_bytes) {
  const PixelLayout layout = measured_layout(whole, region);
  std::optional<std::uint64_t> base =
      pass_bytes(choice.mode, choice.source, layout.width, layout.height);
  if (!base || __builtin_add_overflow(*base, RowReader::held_bytes(whole.width, region.has_value()),
                                      &*base)) {
    return std::nullopt;
  }
  if (choice.mode == Mode::pixels && pixel_bytes > sizeof(Intensity)) {
    // The matrix is wider than pass_bytes counts it.
    std::uint64_t more;
    if (__builtin_mul_overflow(std::uint64_t{layout.width} * layout.height,
                               pixel_bytes - sizeof(Intensity), &more) ||
        __builtin_add_overflow(*base, more, &*base)) {
      return std::nullopt;
    }
  }
  if (choice.source != Source::line_through_maximum || choice.mode == Mode::pixels) return base;
  std::uint64_t held;
  if (__builtin_mul_overflow(std::uint64_t{layout.width} * layout.height, pixel_bytes, &held) ||
      __builtin_add_overflow(held, *base, &held)) {
    return std::nullopt;
  }
  return held;
}

std::uint64_t summarise_bytes(const PixelLayout& whole, std::optional<PixelRect> region,
                              unsigned pixel_bytes) {
  const PixelLayout layout = measured_layout(whole, region);
  // Each term is below 2^40 but the picture's, below 2^64: their sum cannot
  // overflow.
  const std::uint64_t pixels = std::uint64_t{layout.width} * layout.height;
  // Each part of the reading holds a reader and a row of its own; its summary
  // builder holds no arrays.
  const std::uint64_t parts = kMostPassThreads;
  return pixels * pixel_bytes + saturated_row_bytes(layout.width) * layout.height +
         parts * (RowReader::held_bytes(whole.width, true) + whole.width * sizeof(std::int32_t)) +
         beam_bytes(layout.width, layout.height) + fringe_bytes(layout.width, layout.height);
}

namespace {

// How many parts a pass of runs of rows (the summary, totals) reads its
// file in: as many threads as a pass may
// have, each with a part of a million pixels at least; one from a pipe. As
// for the profiles (reading_parts), a file its readers would map is read by
// copying when all four parts can be had, and mapped in one part otherwise.
// A run-length coded stream is read in one part: where a row starts is
// known only once the rows before it are decoded; so are the pictures that
// a library decodes (PNG, compressed TIFF).
unsigned reading_parts(BitmapFile& file, const PixelLayout& layout, const PixelForm& form) {
  if (!file.seekable() || !readable_in_parts(form)) return 1;
  const std::uint64_t pixels = std::uint64_t{layout.width} * layout.height;
  const auto parts = static_cast<unsigned>(std::clamp<std::uint64_t>(
      pixels >> 20, 1, std::min<std::uint64_t>(pass_threads(), std::max(layout.height, 1u))));
  if (parts > 1 && file.descriptor() >= 0) {
    FileWindow::judge_cache_pages(file, PixelScanner::kBlockBytes);
    if (FileWindow::maps(file, PixelScanner::kBlockBytes)) {
      if (parts < kMostPassThreads) return 1;
      file.read_by_copying(true);
    }
  }
  return parts;
}

// The block a reader of one of `parts` parts reads at a time: that of a part
// (kPartBlockBytes) when it is one of several, which copy; a single reader
// may map its file, in windows of its own size.
std::size_t part_block_bytes(unsigned parts) {
  return parts > 1 ? std::min(kPartBlockBytes, PixelScanner::kBlockBytes)
                   : PixelScanner::kBlockBytes;
}

// The picture row that stored row `before` of `whole` starts a part of
// `rows` rows at: what the part's own picture rows are offset by.
std::uint32_t part_row_offset(const PixelLayout& whole, std::uint32_t before, std::uint32_t rows) {
  return whole.top_down ? before : whole.height - before - rows;
}

}  // namespace

unsigned held_pixel_bytes(const PixelForm& form, Channel channel, bool dark) {
  return with_held_pixel(form, channel, dark,
                         [](auto pixel) { return static_cast<unsigned>(sizeof pixel); });
}

bool measure_rows(BitmapFile& file, const PixelLayout& whole, const PixelForm& form,
                  Channel channel, const PassChoice& choice, std::optional<LineBand> band,
                  Measurement& out, std::uint64_t budget, std::optional<PixelRect> region) {
  const PixelLayout layout = measured_layout(whole, region);
  out.mode = choice.mode;
  out.width = layout.width;
  out.height = layout.height;
  out.picture_width = whole.width;
  out.picture_height = whole.height;
  out.first_column = region ? region->x : 0;
  out.first_row = region ? region->y : 0;
  out.divisor_floor = 0;
  const std::optional<std::uint64_t> bytes =
      row_measurement_bytes(whole, choice, region, held_pixel_bytes(form, channel));
  if (!bytes || *bytes > budget) return false;
  // A band of rows with -c, of columns with -r, as the region counts them.
  const std::optional<LineBand> cut_band =
      band_in(band, choice.mode == Mode::rows ? out.first_column : out.first_row);
  try {
    read_whole(file, [&] {
      out.saturated = 0;
      out.missing = {};
      const unsigned parts = choice.mode != Mode::pixels && choice.source == Source::totals
                                 ? reading_parts(file, whole, form)
                                 : 1;
      if (parts > 1) {
        // Totals in parts of the rows side by side, each its own profile,
        // added up: every total is an integer, the same in any number of
        // parts (a part's rows of row totals are its own, 0 in the others).
        std::vector<Measurement> partial(parts);
        in_parts_of(parts, whole, stored_row_bytes(form, whole.width),
                    [&](unsigned i, std::uint32_t before, const PixelLayout& sub) {
                      RowReader reader(file, sub, form, channel, part_block_bytes(parts));
                      RegionRuns runs(reader, region, false,
                                      part_row_offset(whole, before, sub.height));
                      read_profile<std::int16_t>(runs, layout, choice, cut_band, partial[i]);
                      partial[i].missing = reader.missing();
                    });
        out.profile = std::move(partial[0].profile);
        out.normalised_profile = std::move(partial[0].normalised_profile);
        out.saturated = partial[0].saturated;
        for (unsigned i = 0; i < parts; ++i) out.missing.add(partial[i].missing);
        for (unsigned i = 1; i < parts; ++i) {
          const WorkingArray<ProfileValue>& more = partial[i].profile;
          for (std::size_t k = 0; k < more.size(); ++k) out.profile[k] += more[k];
          out.saturated += partial[i].saturated;
        }
        return;
      }
      RowReader reader(file, whole, form, channel);
      RegionRuns runs(reader, region);
      if (choice.mode == Mode::pixels) {
        with_held_pixel(form, channel, false,
                        [&](auto pixel) { read_pixels<decltype(pixel)>(runs, layout, out); });
      } else {
        with_held_pixel(form, channel, false, [&](auto pixel) {
          read_profile<decltype(pixel)>(runs, layout, choice, cut_band, out);
        });
      }
      out.missing = reader.missing();
    });
  } catch (const std::bad_alloc&) {
    release_measurement(out);
    return false;
  }
  finish_measurement(out, choice.zero_min);
  return true;
}

namespace {

// The sketch of a width × height picture held row after row.
template <class Pixel>
void sketch_of(const Pixel* picture, std::uint32_t width, std::uint32_t height,
               PictureSketch& sketch) {
  const std::uint32_t longer = std::max(width, height);
  sketch.bin = std::max<std::uint32_t>(
      1, (longer + PictureSketch::kSketchSide - 1) / PictureSketch::kSketchSide);
  sketch.width = (width + sketch.bin - 1) / sketch.bin;
  sketch.height = (height + sketch.bin - 1) / sketch.bin;
  // The bins' sums, then their means in place: a bin holds bin × bin
  // pixels but at the right and bottom edges.
  sketch.values.assign(std::size_t{sketch.width} * sketch.height, 0.0);
  sketch.column_totals.assign(width, 0.0);
  sketch.row_totals.assign(height, 0.0);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Pixel* row = picture + std::size_t{y} * width;
    double* bins = sketch.values.data() + std::size_t{y / sketch.bin} * sketch.width;
    double total = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
      const double v = row[x];
      bins[x / sketch.bin] += v;
      sketch.column_totals[x] += v;
      total += v;
    }
    sketch.row_totals[y] = total;
  }
  for (std::uint32_t by = 0; by < sketch.height; ++by) {
    const std::uint32_t rows = std::min(sketch.bin, height - by * sketch.bin);
    for (std::uint32_t bx = 0; bx < sketch.width; ++bx) {
      const std::uint32_t columns = std::min(sketch.bin, width - bx * sketch.bin);
      sketch.values[std::size_t{by} * sketch.width + bx] /= double{1} * rows * columns;
    }
  }
}

template <class Pixel>
Summary summarise_as(BitmapFile& file, const PixelLayout& whole, const PixelForm& form,
                     Channel channel, const SummaryChoice& choice, const DarkFrame* dark) {
  return read_whole(file, [&] {
    const PixelLayout layout = measured_layout(whole, choice.region);
    const std::uint32_t x0 = choice.region ? choice.region->x : 0;
    const std::uint32_t y0 = choice.region ? choice.region->y : 0;
    const std::optional<LineBand> column_band = band_in(choice.column_band, y0);
    const std::optional<LineBand> row_band = band_in(choice.row_band, x0);
    const std::uint64_t width = layout.width;
    HeldPicture<Pixel> picture(width * layout.height);
    // One bit a pixel, each row in bytes of its own so that parts never
    // share a byte: which pixels are saturated. Left unfilled: a part
    // clears its own rows when it first meets a saturated pixel, and the
    // rows of the parts that met none are cleared after, only if any did;
    // a picture without saturation never touches the array's pages.
    const std::uint64_t stride = saturated_row_bytes(layout.width);
    WorkingArray<std::uint8_t> saturated(stride * layout.height);

    if (dark != nullptr) {
      // The dark frame first, into the picture, which then takes each row of
      // the bitmap less it: one picture's memory for both.
      const unsigned parts = reading_parts(*dark->file, dark->layout, *dark->form);
      in_parts_of(parts, dark->layout, stored_row_bytes(*dark->form, dark->layout.width),
                  [&](unsigned, std::uint32_t before, const PixelLayout& sub) {
                    RowReader reader(*dark->file, sub, *dark->form, channel);
                    RegionRuns runs(reader, choice.region, false,
                                    part_row_offset(dark->layout, before, sub.height));
                    RowRun run;
                    while (runs.next_run(run)) copy_run(run, width, picture.data());
                  });
    }

    const unsigned parts = reading_parts(file, whole, form);
    // The beam's look at every row, taken as each part holds it.
    BeamRows beam_rows;
    beam_rows.greatest_box.assign(layout.height, BeamRows::kUnknown);
    std::vector<BeamRowScanOf<Pixel>> scans;
    scans.reserve(parts);
    for (unsigned i = 0; i < parts; ++i) {
      scans.emplace_back(picture, layout.width, layout.height, beam_rows);
    }
    std::vector<SummaryBuilder> builders;
    builders.reserve(parts);
    for (unsigned i = 0; i < parts; ++i) builders.emplace_back(layout.width, layout.height);
    std::vector<std::uint64_t> corner_pixels(parts, 0), corner_zeros(parts, 0);
    // Each part's rows of the measured picture, and whether it cleared their
    // marks.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> part_rows(parts, {0, 0});
    std::vector<char> marks_cleared(parts, 0);
    std::vector<MissingRows> part_missing(parts);
    const auto clear_marks = [&](unsigned i) {
      const auto [first, end] = part_rows[i];
      if (first < end)
        std::fill(saturated.begin() + first * stride, saturated.begin() + end * stride, 0);
      marks_cleared[i] = 1;
    };
    in_parts_of(
        parts, whole, stored_row_bytes(form, whole.width),
        [&](unsigned i, std::uint32_t before, const PixelLayout& sub) {
          SummaryBuilder& builder = builders[i];
          RowReader reader(file, sub, form, channel, part_block_bytes(parts));
          const std::uint32_t offset = part_row_offset(whole, before, sub.height);
          RegionRuns runs(reader, choice.region, true, offset);
          part_rows[i] = {std::clamp<std::uint64_t>(offset, y0, y0 + layout.height) - y0,
                          std::clamp<std::uint64_t>(std::uint64_t{offset} + sub.height, y0,
                                                    y0 + layout.height) -
                              y0};
          std::vector<std::int32_t> difference(dark != nullptr ? width : 0);
          RowRun run;
          while (runs.next_run(run)) {
            if (run.saturated > 0) {
              if (marks_cleared[i] == 0) clear_marks(i);
              const std::span<const std::uint8_t> marks = runs.saturated_marks();
              std::uint8_t* row = saturated.data() + std::uint64_t{run.first_picture_row} * stride;
              for (std::uint64_t x = 0; x < width; ++x) {
                if (marks[x] != 0)
                  row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (1u << (x % 8)));
              }
            }
            if (dark == nullptr) {
              builder.add_rows(run.first_picture_row, run.rows, run.intensities, run.saturated);
              copy_run(run, width, picture.data());
              for (std::uint32_t k = 0; k < run.rows; ++k) scans[i].held(run.first_picture_row + k);
              continue;
            }
            for (std::uint64_t r = run.first_picture_row;
                 r < std::uint64_t{run.first_picture_row} + run.rows; ++r) {
              Pixel* held = picture.data() + r * width;
              const auto row = static_cast<std::uint32_t>(r);
              if (in_corner_rows(row, layout.height)) {
                for (std::uint32_t x = 0; x < layout.width; ++x) {
                  if (!in_corners(x, row, layout.width, layout.height)) continue;
                  ++corner_pixels[i];
                  corner_zeros[i] += run.intensities[x] == 0;
                }
              }
              for (std::uint64_t x = 0; x < width; ++x) {
                difference[x] = run.intensities[x] - held[x];
                held[x] = static_cast<Pixel>(difference[x]);
              }
              builder.add_row(row, difference, run.saturated);
              scans[i].held(row);
            }
          }
          part_missing[i] = reader.missing();
        });
    if (std::find(marks_cleared.begin(), marks_cleared.end(), 1) != marks_cleared.end()) {
      for (unsigned i = 0; i < parts; ++i)
        if (marks_cleared[i] == 0) clear_marks(i);
    }
    for (const BeamRowScanOf<Pixel>& scan : scans) scan.add_sums_to(beam_rows);
    SummaryBuilder& builder = builders[0];
    for (unsigned i = 1; i < parts; ++i) builder.merge(builders[i]);
    Summary s = builder.finish(choice.zero_min);
    for (const MissingRows& missing : part_missing) s.missing.add(missing);
    // The size and coordinates of the whole picture.
    s.width = whole.width;
    s.height = whole.height;
    if (s.peak_x != 0) s.peak_x += x0;
    if (s.peak_y != 0) s.peak_y += y0;
    BeamSettings settings = choice.beam;
    if (column_band) {
      set_band_lines(*column_band, layout.height, settings.fwhm_rows_first,
                     settings.fwhm_rows_last);
    }
    if (row_band) {
      set_band_lines(*row_band, layout.width, settings.fwhm_columns_first,
                     settings.fwhm_columns_last);
    }
    BeamPictureOf<Pixel> held{
        picture, layout.width, layout.height, std::int64_t{x0} + 1, std::int64_t{y0} + 1, {}};
    if (s.saturated > 0) held.saturated = saturated;
    held.rows = &beam_rows;
    std::uint64_t pixels = 0, zeros = 0;
    for (unsigned i = 0; i < parts; ++i) pixels += corner_pixels[i], zeros += corner_zeros[i];
    if (dark != nullptr && pixels > 0) {
      held.raw_zero_share = static_cast<double>(zeros) / static_cast<double>(pixels);
    }
    // The fringes over the band, less the background the user gave.
    FringePictureOf<Pixel> fringe_picture{picture,
                                          layout.width,
                                          layout.height,
                                          std::int64_t{x0} + 1,
                                          std::int64_t{y0} + 1,
                                          0,
                                          layout.width - 1,
                                          0,
                                          layout.height - 1};
    if (column_band) {
      set_band_lines(*column_band, layout.height, fringe_picture.first_row,
                     fringe_picture.last_row);
    }
    if (row_band) {
      set_band_lines(*row_band, layout.width, fringe_picture.first_column,
                     fringe_picture.last_column);
    }
    FringeSettings fringe_settings;
    if (settings.background == BeamSettings::Background::level) {
      fringe_settings.background = settings.level;
    }
    fringe_settings.least_spacing = choice.least_spacing;
    fringe_settings.most_spacing = choice.most_spacing;
    if (settings.background == BeamSettings::Background::minimum) {
      // The darkest pixel, which the beam finds.
      s.beam = measure_beam(held, settings);
      fringe_settings.background = s.beam.background;
      s.fringes = measure_fringes(fringe_picture, fringe_settings);
    } else {
      // The beam and the fringes are apart: side by side, where a pass has
      // threads to spare. The automatic background the beam measures is the
      // fringes' dark level where the corners hold none of them.
      FringeFit fit;
      const unsigned sides =
          pass_threads() > 1 && width * layout.height >= kLeastSideBySidePixels ? 2 : 1;
      run_parts(sides, [&](unsigned part) {
        if (part == 0) s.beam = measure_beam(held, settings);
        if (part + 1 == sides) fit = fit_fringes(fringe_picture, fringe_settings);
      });
      s.fringes = settings.background == BeamSettings::Background::automatic
                      ? over_dark_level(fringe_picture, fit, s.beam.background, s.beam.noise)
                      : fit.fringes;
    }
    if (choice.sketch != nullptr) {
      sketch_of(picture.data(), layout.width, layout.height, *choice.sketch);
      choice.sketch->x_origin = std::int64_t{x0} + 1;
      choice.sketch->y_origin = std::int64_t{y0} + 1;
    }
    return s;
  });
}

}  // namespace

Summary summarise(BitmapFile& file, const PixelLayout& layout, const PixelForm& form,
                  Channel channel, const SummaryChoice& choice, const DarkFrame* dark) {
  return with_held_pixel(form, channel, dark != nullptr, [&](auto pixel) {
    return summarise_as<decltype(pixel)>(file, layout, form, channel, choice, dark);
  });
}

}  // namespace lumeter
