/*
 * Takes a bitmap pass from memory check to normalised result. Reading records the mode and sizes,
 * refuses a pass that does not fit before sizing any array, then fills either the profile or the
 * matrix. Finishing branches on the recorded mode, so it must follow a successful read. It shifts
 * the values in place, which means it should run once for each reading.
 */
#include "measure/measure.h"

#include <new>
#include <span>

#include "bmp/intensity_matrix.h"
#include "measure/memory_budget.h"
#include "measure/normalise.h"
#include "measure/profile.h"

namespace lumeter {
namespace {

void read_profile(BitmapFile& file, const PixelLayout& layout, const PassChoice& choice,
                  Measurement& m) {
  std::uint64_t* saturated = choice.count_saturated ? &m.saturated : nullptr;
  const bool columns = choice.mode == Mode::columns;
  const std::uint64_t count = columns ? layout.width : layout.height;
  // Both arrays get their full length here, inside the caller's bad_alloc guard, so finishing has
  // nothing left to allocate.
  m.profile.resize(count);
  m.normalised_profile.resize(count);
  if (choice.source == Source::totals) {
    columns ? column_totals(file, layout, m.profile, saturated)
            : row_totals(file, layout, m.profile, saturated);
  } else if (columns) {
    row_through_brightest(file, layout, m.profile, saturated);
  } else {
    // The floor keeps the unshifted peak: for a column running from 10 to 200, a zero-minimum
    // shift leaves a greatest value of 190, but the divisor stays 200.
    m.divisor_floor = column_through_brightest(file, layout, m.profile, saturated).intensity;
  }
}

void read_pixels(BitmapFile& file, const PixelLayout& layout, const PassChoice& choice,
                 Measurement& m) {
  Intensity* matrix = m.matrix.fill<Intensity>(std::uint64_t{layout.width} * layout.height);
  read_intensities(file, layout, matrix, choice.count_saturated ? &m.saturated : nullptr);
}

}  // namespace

std::optional<std::uint64_t> measurement_bytes(const PixelLayout& layout, const PassChoice& choice,
                                               bool seekable) {
  return pass_bytes(choice.mode, choice.source, layout.width, layout.height, !seekable);
}

bool read_measurement(BitmapFile& file, const PixelLayout& layout, const PassChoice& choice,
                      Measurement& out, std::optional<std::uint64_t> budget) {
  out.mode = choice.mode;
  out.width = out.picture_width = layout.width;
  out.height = out.picture_height = layout.height;
  out.first_column = out.first_row = 0;
  out.divisor_floor = 0;
  try {
    if (budget) {
      // An empty byte count means the size overflowed 64 bits, so it is refused like a pass over
      // budget.
      const std::optional<std::uint64_t> bytes = measurement_bytes(layout, choice, file.seekable());
      if (!bytes || *bytes > *budget) return false;
    } else if (!pass_fits_in_memory(choice.mode, choice.source, layout.width, layout.height,
                                    !file.seekable())) {
      return false;
    }
    if (choice.mode == Mode::pixels) {
      read_pixels(file, layout, choice, out);
    } else {
      read_profile(file, layout, choice, out);
    }
    out.missing = {};
    out.missing.add({rows_past_end(file, layout), SampleRows::kCutShort});
  } catch (const std::bad_alloc&) {
    // Allocation can still fail after the estimate passed; arrays already made are given back so
    // that false leaves nothing held.
    release_measurement(out);
    return false;
  }
  return true;
}

void finish_measurement(Measurement& m, bool zero_min) {
  if (m.mode == Mode::pixels) {
    m.matrix.visit([&](auto matrix) {
      using Value = typename decltype(matrix)::value_type;
      if (zero_min) shift_minimum_to_zero(matrix);
      m.matrix_divisor = find_divisor(std::span<const Value>(matrix), Value{0});
    });
    return;
  }
  // The shift comes before the divisor, which is sought among the shifted values.
  if (zero_min) shift_minimum_to_zero(std::span(m.profile));
  const std::span<const ProfileValue> values(m.profile);
  normalise(values, find_divisor(values, m.divisor_floor), std::span(m.normalised_profile));
}

bool measure(BitmapFile& file, const PixelLayout& layout, const PassChoice& choice,
             Measurement& out, std::optional<std::uint64_t> budget) {
  if (!read_measurement(file, layout, choice, out, budget)) return false;
  finish_measurement(out, choice.zero_min);
  return true;
}

void release_measurement(Measurement& m) {
  // Swapping with an empty temporary hands the storage to it, to be freed at once; clearing could
  // keep the capacity.
  WorkingArray<ProfileValue>().swap(m.profile);
  WorkingArray<Normalised>().swap(m.normalised_profile);
  m.matrix.release();
}

}  // namespace lumeter
