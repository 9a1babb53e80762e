#include "measure/summary_pass.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "measure/fringes.h"
#include "measure/pass_parts.h"
#include "measure/row_runs.h"

namespace lumeter {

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

// The beam and the fringes of a picture of fewer pixels are measured one
// after the other: waking a second thread for them costs more than they do,
// and a stream of many small frames would spend its time handing them over.
constexpr std::uint64_t kLeastSideBySidePixels = std::uint64_t{1} << 14;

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

// A summary's pass over a picture of `Pixel`s, step by step: the dark
// frame into the held picture, the picture's parts read (less it) into the
// same, the totals gathered by the parts put together, and the beam and the
// fringes measured on the picture held.
template <class Pixel>
class SummaryPass {
 public:
  SummaryPass(const PixelLayout& whole, const SummaryChoice& choice)
      : whole_(whole),
        choice_(choice),
        layout_(measured_layout(whole, choice.region)),
        x0_(choice.region ? choice.region->x : 0),
        y0_(choice.region ? choice.region->y : 0),
        column_band_(band_in(choice.column_band, y0_)),
        row_band_(band_in(choice.row_band, x0_)),
        width_(layout_.width),
        picture_(width_ * layout_.height),
        stride_(saturated_row_bytes(layout_.width)),
        saturated_(stride_ * layout_.height) {}

  Summary run(BitmapFile& file, const PixelForm& form, Channel channel, const DarkFrame* dark) {
    if (dark != nullptr) take_dark_frame(*dark, channel);
    read_parts(file, form, channel, dark != nullptr);
    Summary s = gathered();
    measure_beam_and_fringes(s, dark != nullptr);
    if (choice_.sketch != nullptr) {
      sketch_of(picture_.data(), layout_.width, layout_.height, *choice_.sketch);
      choice_.sketch->x_origin = std::int64_t{x0_} + 1;
      choice_.sketch->y_origin = std::int64_t{y0_} + 1;
    }
    return s;
  }

 private:
  // The dark frame first, into the picture, which then takes each row of
  // the bitmap less it: one picture's memory for both.
  void take_dark_frame(const DarkFrame& dark, Channel channel) {
    const unsigned parts = reading_parts(*dark.file, dark.layout, *dark.form);
    in_parts_of(parts, dark.layout, stored_row_bytes(*dark.form, dark.layout.width),
                [&](unsigned, std::uint32_t before, const PixelLayout& sub) {
                  RowReader reader(*dark.file, sub, *dark.form, channel);
                  RegionRuns runs(reader, choice_.region, false,
                                  part_row_offset(dark.layout, before, sub.height));
                  RowRun run;
                  while (runs.next_run(run)) copy_run(run, width_, picture_.data());
                });
  }

  // The picture read in parts side by side into the picture held, each
  // part's rows gathered by a builder and looked at by a beam scan of its
  // own; afterwards the saturation marks are cleared where no part cleared
  // them, if any did.
  void read_parts(BitmapFile& file, const PixelForm& form, Channel channel, bool dark) {
    parts_ = reading_parts(file, whole_, form);
    beam_rows_.greatest_box.assign(layout_.height, BeamRows::kUnknown);
    scans_.reserve(parts_);
    for (unsigned i = 0; i < parts_; ++i) {
      scans_.emplace_back(picture_, layout_.width, layout_.height, beam_rows_);
    }
    builders_.reserve(parts_);
    for (unsigned i = 0; i < parts_; ++i) builders_.emplace_back(layout_.width, layout_.height);
    corner_pixels_.assign(parts_, 0);
    corner_zeros_.assign(parts_, 0);
    part_rows_.assign(parts_, {0, 0});
    marks_cleared_.assign(parts_, 0);
    part_missing_.resize(parts_);
    in_parts_of(parts_, whole_, stored_row_bytes(form, whole_.width),
                [&](unsigned i, std::uint32_t before, const PixelLayout& sub) {
                  read_part(i, file, form, channel, dark, before, sub);
                });
    if (std::find(marks_cleared_.begin(), marks_cleared_.end(), 1) != marks_cleared_.end()) {
      for (unsigned i = 0; i < parts_; ++i)
        if (marks_cleared_[i] == 0) clear_marks(i);
    }
    for (const BeamRowScanOf<Pixel>& scan : scans_) scan.add_sums_to(beam_rows_);
  }

  // Part i of the picture, `sub` of the whole from stored row `before` on.
  void read_part(unsigned i, BitmapFile& file, const PixelForm& form, Channel channel, bool dark,
                 std::uint32_t before, const PixelLayout& sub) {
    SummaryBuilder& builder = builders_[i];
    RowReader reader(file, sub, form, channel, part_block_bytes(parts_));
    const std::uint32_t offset = part_row_offset(whole_, before, sub.height);
    RegionRuns runs(reader, choice_.region, true, offset);
    part_rows_[i] = {
        std::clamp<std::uint64_t>(offset, y0_, y0_ + layout_.height) - y0_,
        std::clamp<std::uint64_t>(std::uint64_t{offset} + sub.height, y0_, y0_ + layout_.height) -
            y0_};
    const std::uint64_t width = width_;
    std::vector<std::int32_t> difference(dark ? width : 0);
    RowRun run;
    while (runs.next_run(run)) {
      if (run.saturated > 0) {
        if (marks_cleared_[i] == 0) clear_marks(i);
        const std::span<const std::uint8_t> marks = runs.saturated_marks();
        std::uint8_t* row = saturated_.data() + std::uint64_t{run.first_picture_row} * stride_;
        for (std::uint64_t x = 0; x < width; ++x) {
          if (marks[x] != 0) row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (1u << (x % 8)));
        }
      }
      if (!dark) {
        builder.add_rows(run.first_picture_row, run.rows, run.intensities, run.saturated);
        copy_run(run, width, picture_.data());
        for (std::uint32_t k = 0; k < run.rows; ++k) scans_[i].held(run.first_picture_row + k);
        continue;
      }
      for (std::uint64_t r = run.first_picture_row;
           r < std::uint64_t{run.first_picture_row} + run.rows; ++r) {
        Pixel* held = picture_.data() + r * width;
        const auto row = static_cast<std::uint32_t>(r);
        if (in_corner_rows(row, layout_.height)) {
          for (std::uint32_t x = 0; x < layout_.width; ++x) {
            if (!in_corners(x, row, layout_.width, layout_.height)) continue;
            ++corner_pixels_[i];
            corner_zeros_[i] += run.intensities[x] == 0;
          }
        }
        for (std::uint64_t x = 0; x < width; ++x) {
          difference[x] = run.intensities[x] - held[x];
          held[x] = static_cast<Pixel>(difference[x]);
        }
        builder.add_row(row, difference, run.saturated);
        scans_[i].held(row);
      }
    }
    part_missing_[i] = reader.missing();
  }

  // One bit a pixel, each row in bytes of its own so that parts never
  // share a byte: which pixels are saturated. Left unfilled: a part clears
  // its own rows when it first meets a saturated pixel, and the rows of
  // the parts that met none are cleared after, only if any did; a picture
  // without saturation never touches the array's pages.
  void clear_marks(unsigned i) {
    const auto [first, end] = part_rows_[i];
    if (first < end)
      std::fill(saturated_.begin() + first * stride_, saturated_.begin() + end * stride_, 0);
    marks_cleared_[i] = 1;
  }

  // The parts' totals, peak and saturated pixels put together, in the
  // whole picture's size and coordinates.
  Summary gathered() {
    SummaryBuilder& builder = builders_[0];
    for (unsigned i = 1; i < parts_; ++i) builder.merge(builders_[i]);
    Summary s = builder.finish(choice_.zero_min);
    for (const MissingRows& missing : part_missing_) s.missing.add(missing);
    s.width = whole_.width;
    s.height = whole_.height;
    if (s.peak_x != 0) s.peak_x += x0_;
    if (s.peak_y != 0) s.peak_y += y0_;
    return s;
  }

  // The beam, and the fringes over the band less the background the user
  // gave, on the picture held.
  void measure_beam_and_fringes(Summary& s, bool dark) {
    BeamSettings settings = choice_.beam;
    if (column_band_) {
      set_band_lines(*column_band_, layout_.height, settings.fwhm_rows_first,
                     settings.fwhm_rows_last);
    }
    if (row_band_) {
      set_band_lines(*row_band_, layout_.width, settings.fwhm_columns_first,
                     settings.fwhm_columns_last);
    }
    BeamPictureOf<Pixel> held{
        picture_, layout_.width, layout_.height, std::int64_t{x0_} + 1, std::int64_t{y0_} + 1, {}};
    if (s.saturated > 0) held.saturated = saturated_;
    held.rows = &beam_rows_;
    std::uint64_t pixels = 0, zeros = 0;
    for (unsigned i = 0; i < parts_; ++i) pixels += corner_pixels_[i], zeros += corner_zeros_[i];
    if (dark && pixels > 0) {
      held.raw_zero_share = static_cast<double>(zeros) / static_cast<double>(pixels);
    }
    FringePictureOf<Pixel> fringe_picture{picture_,
                                          layout_.width,
                                          layout_.height,
                                          std::int64_t{x0_} + 1,
                                          std::int64_t{y0_} + 1,
                                          0,
                                          layout_.width - 1,
                                          0,
                                          layout_.height - 1};
    if (column_band_) {
      set_band_lines(*column_band_, layout_.height, fringe_picture.first_row,
                     fringe_picture.last_row);
    }
    if (row_band_) {
      set_band_lines(*row_band_, layout_.width, fringe_picture.first_column,
                     fringe_picture.last_column);
    }
    FringeSettings fringe_settings;
    if (settings.background == BeamSettings::Background::level) {
      fringe_settings.background = settings.level;
    }
    fringe_settings.least_spacing = choice_.least_spacing;
    fringe_settings.most_spacing = choice_.most_spacing;
    if (settings.background == BeamSettings::Background::minimum) {
      // The darkest pixel, which the beam finds.
      s.beam = measure_beam(held, settings);
      fringe_settings.background = s.beam.background;
      s.fringes = measure_fringes(fringe_picture, fringe_settings);
      return;
    }
    // The beam and the fringes are apart: side by side, where a pass has
    // threads to spare. The automatic background the beam measures is the
    // fringes' dark level where the corners hold none of them.
    FringeFit fit;
    const unsigned sides =
        pass_threads() > 1 && width_ * layout_.height >= kLeastSideBySidePixels ? 2 : 1;
    run_parts(sides, [&](unsigned part) {
      if (part == 0) s.beam = measure_beam(held, settings);
      if (part + 1 == sides) fit = fit_fringes(fringe_picture, fringe_settings);
    });
    s.fringes = settings.background == BeamSettings::Background::automatic
                    ? over_dark_level(fringe_picture, fit, s.beam.background, s.beam.noise)
                    : fit.fringes;
  }

  const PixelLayout& whole_;
  const SummaryChoice& choice_;
  // What is measured (the region, or the whole picture), where it lies in
  // the whole, and the bands in its numbers.
  const PixelLayout layout_;
  const std::uint32_t x0_, y0_;
  const std::optional<LineBand> column_band_, row_band_;
  const std::uint64_t width_;
  HeldPicture<Pixel> picture_;
  const std::uint64_t stride_;
  WorkingArray<std::uint8_t> saturated_;
  // The parts' books: the beam's look at every row, taken as each part
  // holds it; each part's builder, its pixels in the corners and the zeros
  // among them (less a dark frame), its rows of the measured picture and
  // whether it cleared their marks, and its missing rows.
  unsigned parts_ = 1;
  BeamRows beam_rows_;
  std::vector<BeamRowScanOf<Pixel>> scans_;
  std::vector<SummaryBuilder> builders_;
  std::vector<std::uint64_t> corner_pixels_, corner_zeros_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> part_rows_;
  std::vector<char> marks_cleared_;
  std::vector<MissingRows> part_missing_;
};

}  // namespace

Summary summarise(BitmapFile& file, const PixelLayout& layout, const PixelForm& form,
                  Channel channel, const SummaryChoice& choice, const DarkFrame* dark) {
  return with_held_pixel(form, channel, dark != nullptr, [&](auto pixel) {
    return read_whole(file, [&] {
      return SummaryPass<decltype(pixel)>(layout, choice).run(file, form, channel, dark);
    });
  });
}

}  // namespace lumeter
