#include "measure/row_measure.h"

#include <algorithm>
#include <new>
#include <span>

#include "measure/memory_budget.h"
#include "measure/normalise.h"

namespace lumeter {
namespace {

// The picture kept whole while the brightest pixel is searched, 16 bits a pixel.
using HeldPicture = WorkingArray<std::int16_t>;

void release(Measurement& m) {
  WorkingArray<ProfileValue>().swap(m.profile);
  WorkingArray<Normalised>().swap(m.normalised_profile);
  WorkingArray<Intensity>().swap(m.matrix);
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

void measure_profile(RowReader& reader, const PixelLayout& layout, const PassChoice& choice,
                     std::optional<LineBand> band, Measurement& m) {
  const bool columns = choice.mode == Mode::columns;
  const std::uint64_t width = layout.width;
  m.profile.assign(columns ? layout.width : layout.height, 0);
  m.normalised_profile.resize(m.profile.size());
  RowRun run;
  ProfileValue start = 0;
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
    // The first pixel above the running maximum, from 0, rows from the top
    // and each from the left.
    std::int32_t best = 0;
    std::uint64_t best_row = 0, best_column = 0;
    for (std::uint64_t r = 0; r < layout.height; ++r) {
      for (std::uint64_t x = 0; x < width; ++x) {
        if (picture[r * width + x] > best) {
          best = picture[r * width + x];
          best_row = r;
          best_column = x;
        }
      }
    }
    if (columns) {
      for (std::uint64_t x = 0; x < width; ++x) m.profile[x] = picture[best_row * width + x];
    } else {
      for (std::uint64_t r = 0; r < layout.height; ++r) {
        m.profile[r] = picture[r * width + best_column];
      }
      start = best;
    }
  }
  if (choice.zero_min) shift_minimum_to_zero(std::span(m.profile));
  const std::span<const ProfileValue> values(m.profile);
  normalise(values, find_divisor(values, start), std::span(m.normalised_profile));
}

void measure_pixels(RowReader& reader, const PixelLayout& layout, const PassChoice& choice,
                    Measurement& m) {
  const std::uint64_t width = layout.width;
  const std::uint64_t count = width * layout.height;
  m.matrix.resize(count);
  RowRun run;
  while (reader.next_run(run)) {
    m.saturated += std::uint64_t{run.saturated} * run.rows;
    copy_run(run, width, m.matrix.data());
  }
  if (choice.zero_min) shift_minimum_to_zero(std::span(m.matrix));
  m.matrix_divisor = find_divisor(std::span<const Intensity>(m.matrix), Intensity{0});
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
  out.width = layout.width;
  out.height = layout.height;
  const std::optional<std::uint64_t> bytes = row_measurement_bytes(layout, choice);
  if (!bytes || *bytes > budget) return false;
  try {
    read_whole(file, [&] {
      out.saturated = 0;
      RowReader reader(file, layout, form, channel);
      if (choice.mode == Mode::pixels) {
        measure_pixels(reader, layout, choice, out);
      } else {
        measure_profile(reader, layout, choice, band, out);
      }
    });
  } catch (const std::bad_alloc&) {
    release(out);
    return false;
  }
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
