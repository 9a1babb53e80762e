/*
 * Turns decoded rows of a bitmap into a column or row profile, or into a matrix of its pixels.
 * measure_rows first weighs the memory against the budget, then draws runs of equal rows from a
 * RowReader through RegionRuns, which cuts them to the region. Totals are added up run by run, in
 * parts side by side where the file allows it, while a line through the brightest pixel first
 * needs the whole picture held. The size estimate and the passes must pick the same pixel type, or
 * the budget check counts the wrong size.
 */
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
#include "measure/row_runs.h"

namespace lumeter {
namespace {

// Without a band every line counts; both ends of a band belong to it.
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
  // Without overlap the unsigned difference would wrap to a huge count.
  return to > from ? to - from : 0;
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
  // The zeros matter: column totals are added onto them, and a part leaves the rows of the other
  // parts at 0.
  m.profile.assign(columns ? layout.width : layout.height, 0);
  m.normalised_profile.resize(m.profile.size());
  RowRun run;
  if (choice.source == Source::totals) {
    // A run's rows are alike: each adds the same to every column, and has the
    // same total.
    while (reader.next_run(run)) {
      // Counted before the band is looked at, so saturated pixels outside the band count too.
      m.saturated += std::uint64_t{run.saturated} * run.rows;
      const std::span<const std::int32_t> row = run.intensities;
      if (columns) {
        const auto rows =
            static_cast<ProfileValue>(lines_in_band(band, run.first_picture_row, run.rows));
        if (rows == 0) continue;
        if (rows == 1) {
          add_row_into(row.data(), m.profile.data(), width);
        } else {
          // The run's row is multiplied rather than added again for each row: 500 equal rows cost
          // one walk over the width.
          for (std::uint64_t x = 0; x < width; ++x) m.profile[x] += rows * row[x];
        }
      } else {
        // With row totals the band selects columns, so it is tested pixel by pixel.
        ProfileValue total = 0;
        for (std::uint64_t x = 0; x < width; ++x) {
          if (in_band(band, static_cast<std::uint32_t>(x))) total += row[x];
        }
        std::fill_n(m.profile.begin() + run.first_picture_row, run.rows, total);
      }
    }
  } else {
    // Which line to copy is known only after the last pixel is compared, so the whole picture is
    // kept. The band plays no part in this branch.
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
      // Of equal pixels max_element returns the leftmost. In an empty row it returns the end,
      // which must not be read, hence the width test first.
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
      // Set only for the column through the brightest pixel; otherwise the 0 from measure_rows
      // stays.
      m.divisor_floor = best.intensity;
    }
  }
}

template <class Pixel>
void read_pixels(RegionRuns& reader, const PixelLayout& layout, Measurement& m) {
  const std::uint64_t width = layout.width;
  const std::uint64_t count = width * layout.height;
  Pixel* matrix = m.matrix.fill<Pixel>(count);
  RowRun run;
  while (reader.next_run(run)) {
    m.saturated += std::uint64_t{run.saturated} * run.rows;
    copy_run(run, width, matrix);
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
  // The decoded row is counted at the whole picture's width, as the region is cut from it only
  // after decoding.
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
  // Only a line through the maximum holds a picture beside its result: 4000 x 3000 pixels of 2
  // bytes add 24,000,000 bytes.
  if (choice.source != Source::line_through_maximum || choice.mode == Mode::pixels) return base;
  std::uint64_t held;
  if (__builtin_mul_overflow(std::uint64_t{layout.width} * layout.height, pixel_bytes, &held) ||
      __builtin_add_overflow(held, *base, &held)) {
    return std::nullopt;
  }
  return held;
}

// Takes the size from the same type choice that the passes use, so the two cannot drift apart.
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
  // These offsets also shift the band into the region's numbers: columns 100 to 199 become 50 to
  // 149 in a region starting at column 50.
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
      // Reset inside the callback, so that each call of it counts from zero.
      out.saturated = 0;
      out.missing = {};
      // Only totals can be split, since partial sums simply add up.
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
                      // The reader numbers its part's rows from 0, and the offset moves them to
                      // their place. In a bottom-up picture of 100 rows, the first 25 stored rows
                      // start at picture row 75.
                      RowReader reader(file, sub, form, channel, part_block_bytes(parts));
                      RegionRuns runs(reader, region, false,
                                      part_row_offset(whole, before, sub.height));
                      // Totals hold no picture, so the pixel type given here has no effect.
                      read_profile<std::int16_t>(runs, layout, choice, cut_band, partial[i]);
                      partial[i].missing = reader.missing();
                    });
        // Part 0 becomes the sum, so the loop over profiles and saturated counts starts at 1,
        // while missing, still empty, takes in all parts.
        out.profile = std::move(partial[0].profile);
        out.normalised_profile = std::move(partial[0].normalised_profile);
        out.saturated = partial[0].saturated;
        for (unsigned i = 0; i < parts; ++i) out.missing.add(partial[i].missing);
        for (unsigned i = 1; i < parts; ++i) {
          const WorkingArray<ProfileValue>& more = partial[i].profile;
          for (std::size_t k = 0; k < more.size(); ++k) out.profile[k] += more[k];
          out.saturated += partial[i].saturated;
        }
        // Leaves only the callback; finish_measurement still follows.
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
      // Asked for after the runs are used up, when the reader has met all its rows.
      out.missing = reader.missing();
    });
  } catch (const std::bad_alloc&) {
    // Memory can run out even within the budget; the caller then gets the same false. Other
    // exceptions pass through.
    release_measurement(out);
    return false;
  }
  finish_measurement(out, choice.zero_min);
  return true;
}

}  // namespace lumeter
