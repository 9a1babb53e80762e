#include "measure/measure.h"

#include <new>
#include <span>

#include "bmp/intensity_matrix.h"
#include "measure/memory_budget.h"
#include "measure/normalise.h"
#include "measure/profile.h"

namespace lumeter {
namespace {

void release(Measurement& m) {
  WorkingArray<ProfileValue>().swap(m.profile);
  WorkingArray<Normalised>().swap(m.normalised_profile);
  WorkingArray<Intensity>().swap(m.matrix);
}

void measure_profile(BitmapFile& file, const PixelLayout& layout, const PassChoice& choice,
                     Measurement& m) {
  std::uint64_t* saturated = choice.count_saturated ? &m.saturated : nullptr;
  const bool columns = choice.mode == Mode::columns;
  const std::uint64_t count = columns ? layout.width : layout.height;
  m.profile.resize(count);
  m.normalised_profile.resize(count);
  // Rows keep the brightest intensity as the least the divisor can be;
  // columns always start the divisor search from 0.
  ProfileValue start = 0;
  if (choice.source == Source::totals) {
    columns ? column_totals(file, layout, m.profile, saturated)
            : row_totals(file, layout, m.profile, saturated);
  } else if (columns) {
    row_through_brightest(file, layout, m.profile, saturated);
  } else {
    start = column_through_brightest(file, layout, m.profile, saturated).intensity;
  }
  if (choice.zero_min) shift_minimum_to_zero(std::span(m.profile));
  const std::span<const ProfileValue> values(m.profile);
  normalise(values, find_divisor(values, start), std::span(m.normalised_profile));
}

void measure_pixels(BitmapFile& file, const PixelLayout& layout, const PassChoice& choice,
                    Measurement& m) {
  const std::uint64_t count = std::uint64_t{layout.width} * layout.height;
  m.matrix.resize(count);
  read_intensities(file, layout, m.matrix.data(), choice.count_saturated ? &m.saturated : nullptr);
  if (choice.zero_min) shift_minimum_to_zero(std::span(m.matrix));
  m.matrix_divisor = find_divisor(std::span<const Intensity>(m.matrix), Intensity{0});
}

}  // namespace

std::optional<std::uint64_t> measurement_bytes(const PixelLayout& layout, const PassChoice& choice,
                                               bool seekable) {
  return pass_bytes(choice.mode, choice.source, layout.width, layout.height, !seekable);
}

bool measure(BitmapFile& file, const PixelLayout& layout, const PassChoice& choice,
             Measurement& out, std::optional<std::uint64_t> budget) {
  out.width = layout.width;
  out.height = layout.height;
  try {
    if (budget) {
      const std::optional<std::uint64_t> bytes = measurement_bytes(layout, choice, file.seekable());
      if (!bytes || *bytes > *budget) return false;
    } else if (!pass_fits_in_memory(choice.mode, choice.source, layout.width, layout.height,
                                    !file.seekable())) {
      return false;
    }
    if (choice.mode == Mode::pixels) {
      measure_pixels(file, layout, choice, out);
    } else {
      measure_profile(file, layout, choice, out);
    }
  } catch (const std::bad_alloc&) {
    release(out);
    return false;
  }
  return true;
}

}  // namespace lumeter
