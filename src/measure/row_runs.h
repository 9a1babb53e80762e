// What the passes over decoded rows share (row_measure.cpp's reports and
// profiles, summary_pass.cpp's summary): the type a picture is held in, a
// reader's runs cut to a region, and how a file is read in parts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_form.h"
#include "bmp/pixel_scanner.h"
#include "measure/pass.h"
#include "measure/pass_parts.h"
#include "measure/working_array.h"

namespace lumeter {

// The picture kept whole while the brightest pixel is searched or the
// summary measures it: 16 bits a pixel where its intensities fit them.
template <class Pixel>
using HeldPicture = WorkingArray<Pixel>;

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
inline PixelLayout measured_layout(const PixelLayout& layout, std::optional<PixelRect> region) {
  if (!region) return layout;
  PixelLayout cut = layout;
  cut.width = region->width;
  cut.height = region->height;
  return cut;
}

// A band in the whole picture's numbers as the region counts its lines.
inline std::optional<LineBand> band_in(std::optional<LineBand> band, std::uint32_t first_line) {
  if (!band) return band;
  return LineBand{band->first - std::min(band->first, first_line),
                  band->last - std::min(band->last, first_line)};
}

// Sets first and last to a band's lines in a picture of `lines` lines: its
// first, and its last cut to the picture (first > last where it lies past it).
inline void set_band_lines(const LineBand& band, std::uint32_t lines, std::uint32_t& first,
                           std::uint32_t& last) {
  first = band.first;
  last = std::min(band.last, lines - 1);
}

// How many parts a pass of runs of rows (the summary, totals) reads its
// file in: as many threads as a pass may
// have, each with a part of a million pixels at least; one from a pipe. As
// for the profiles (reading_parts), a file its readers would map is read by
// copying when all four parts can be had, and mapped in one part otherwise.
// A run-length coded stream is read in one part: where a row starts is
// known only once the rows before it are decoded; so are the pictures that
// a library decodes (PNG, compressed TIFF).
unsigned reading_parts(BitmapFile& file, const PixelLayout& layout, const PixelForm& form);

// The block a reader of one of `parts` parts reads at a time: that of a part
// (kPartBlockBytes) when it is one of several, which copy; a single reader
// may map its file, in windows of its own size.
inline std::size_t part_block_bytes(unsigned parts) {
  return parts > 1 ? std::min(kPartBlockBytes, PixelScanner::kBlockBytes)
                   : PixelScanner::kBlockBytes;
}

// The picture row that stored row `before` of `whole` starts a part of
// `rows` rows at: what the part's own picture rows are offset by.
inline std::uint32_t part_row_offset(const PixelLayout& whole, std::uint32_t before,
                                     std::uint32_t rows) {
  return whole.top_down ? before : whole.height - before - rows;
}

}  // namespace lumeter
