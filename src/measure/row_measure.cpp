#include "measure/row_measure.h"

#include <algorithm>
#include <new>
#include <span>

#include "measure/memory_budget.h"

namespace lumeter {
namespace {

// The picture kept whole while the brightest pixel is searched, 16 bits a pixel.
using HeldPicture = WorkingArray<std::int16_t>;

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

void read_profile(RowReader& reader, const PixelLayout& layout, const PassChoice& choice,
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
          for (std::uint64_t x = 0; x < width; ++x) m.profile[x] += row[x];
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
    HeldPicture picture(width * layout.height);
    while (reader.next_run(run)) {
      m.saturated += std::uint64_t{run.saturated} * run.rows;
      copy_run(run, width, picture.data());
    }
    // The brightest pixel, as the 24-bit passes find it: starting from a
    // pixel of 0 at the top left, a row at a time from the top.
    BrightestPixel best;
    for (std::uint32_t r = 0; r < layout.height; ++r) {
      const std::int16_t* row = picture.data() + std::uint64_t{r} * width;
      const std::int16_t* greatest = std::max_element(row, row + width);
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

void read_pixels(RowReader& reader, const PixelLayout& layout, Measurement& m) {
  const std::uint64_t width = layout.width;
  const std::uint64_t count = width * layout.height;
  m.matrix.resize(count);
  RowRun run;
  while (reader.next_run(run)) {
    m.saturated += std::uint64_t{run.saturated} * run.rows;
    copy_run(run, width, m.matrix.data());
  }
}

}  // namespace

std::optional<std::uint64_t> row_measurement_bytes(const PixelLayout& layout,
                                                   const PassChoice& choice) {
  std::optional<std::uint64_t> base =
      pass_bytes(choice.mode, choice.source, layout.width, layout.height);
  if (!base || __builtin_add_overflow(*base, RowReader::held_bytes(layout.width), &*base)) {
    return std::nullopt;
  }
  if (choice.source != Source::line_through_maximum || choice.mode == Mode::pixels) return base;
  std::uint64_t held;
  if (__builtin_mul_overflow(std::uint64_t{layout.width} * layout.height,
                             sizeof(HeldPicture::value_type), &held) ||
      __builtin_add_overflow(held, *base, &held)) {
    return std::nullopt;
  }
  return held;
}

std::uint64_t summarise_bytes(const PixelLayout& layout) {
  // Each term is below 2^40: their sum cannot overflow.
  return summary_bytes(layout.width, layout.height) + summary_finish_bytes(layout.width) +
         RowReader::held_bytes(layout.width);
}

bool measure_rows(BitmapFile& file, const PixelLayout& layout, const PixelForm& form,
                  Channel channel, const PassChoice& choice, std::optional<LineBand> band,
                  Measurement& out, std::uint64_t budget) {
  out.mode = choice.mode;
  out.width = layout.width;
  out.height = layout.height;
  out.divisor_floor = 0;
  const std::optional<std::uint64_t> bytes = row_measurement_bytes(layout, choice);
  if (!bytes || *bytes > budget) return false;
  try {
    read_whole(file, [&] {
      out.saturated = 0;
      RowReader reader(file, layout, form, channel);
      if (choice.mode == Mode::pixels) {
        read_pixels(reader, layout, out);
      } else {
        read_profile(reader, layout, choice, band, out);
      }
    });
  } catch (const std::bad_alloc&) {
    release_measurement(out);
    return false;
  }
  finish_measurement(out, choice.zero_min);
  return true;
}

Summary summarise(BitmapFile& file, const PixelLayout& layout, const PixelForm& form,
                  Channel channel, std::optional<LineBand> column_band,
                  std::optional<LineBand> row_band, bool zero_min) {
  return read_whole(file, [&] {
    SummaryBuilder builder(layout.width, layout.height);
    if (column_band) builder.set_column_band(column_band->first, column_band->last);
    if (row_band) builder.set_row_band(row_band->first, row_band->last);
    RowReader reader(file, layout, form, channel);
    RowRun run;
    while (reader.next_run(run)) {
      builder.add_rows(run.first_picture_row, run.rows, run.intensities, run.saturated);
    }
    return builder.finish(zero_min);
  });
}

}  // namespace lumeter
