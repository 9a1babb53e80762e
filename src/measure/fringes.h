// Straight fringes in a held picture: their carrier (the spatial frequency
// vector), found in the spectrum of the picture and refined on every pixel,
// their visibility and their phase at the middle of the measured rectangle.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace lumeter {

// The picture as the beam's numbers hold it (`width` values a row, top row
// first; column 0 at x = x_origin, row 0 at y = y_origin), and the rectangle
// of it the fringes are measured on (0-based, inclusive).
template <class Pixel>
struct FringePictureOf {
  std::span<const Pixel> values;
  std::uint32_t width = 0, height = 0;
  std::int64_t x_origin = 1, y_origin = 1;
  std::uint32_t first_column = 0, last_column = 0;
  std::uint32_t first_row = 0, last_row = 0;
};
using FringePicture = FringePictureOf<std::int16_t>;

struct FringeSettings {
  // Taken off every value: the fringes' visibility is relative to it.
  double background = 0;
  // The spacings (pixels) the carrier is sought between, when least <= most;
  // otherwise beyond the illumination's own low frequencies.
  double least_spacing = 1, most_spacing = 0;
};

// Every quantity is NaN unless straight fringes of at least three periods
// across (or of a spacing in the range asked for) explain most of what the
// smooth illumination leaves, below the Nyquist frequency, with a
// modulation no deeper than the level beneath it.
struct Fringes {
  double spacing = 0;   // 1 / |k|, pixels across the fringes
  double angle = 0;     // of k from x towards y, degrees in (−90, 90]
  double period_x = 0;  // 1 / |kx|, ∞ for fringes parallel to the rows
  double period_y = 0;  // 1 / |ky|, ∞ for fringes parallel to the columns
  double visibility = 0;
  double phase = 0;  // radians in (−π, π], at the rectangle's middle
  // The visibility is over 0: the corners hold fringes or light.
  bool no_dark_level = false;
};

// The fringes' modulation where it was measured: the amplitude of the
// fringe term and the mean level beneath it.
struct FringeLocal {
  double amplitude = 0, level = 0;
};

// The fringes found, their visibility over the background of the settings,
// and what gives it over another level.
struct FringeFit {
  Fringes fringes = {NAN, NAN, NAN, NAN, NAN, NAN, false};
  double kx = 0, ky = 0;  // the carrier, cycles a pixel
  std::vector<FringeLocal> local;
};

template <class Pixel>
FringeFit fit_fringes(const FringePictureOf<Pixel>& picture, const FringeSettings& settings);

// The fringes of a fit made over 0 with their visibility over the picture's
// dark level `dark` (its noise of deviation `noise`), where the picture's
// corners, which that level was first measured on, hold no fringes and lie
// beneath them; otherwise over 0, and the fringes say there was no dark
// level.
template <class Pixel>
Fringes over_dark_level(const FringePictureOf<Pixel>& picture, const FringeFit& fit, double dark,
                        double noise);

template <class Pixel>
Fringes measure_fringes(const FringePictureOf<Pixel>& picture, const FringeSettings& settings) {
  return fit_fringes(picture, settings).fringes;
}
inline Fringes measure_fringes(const FringePictureOf<std::int16_t>& picture,
                               const FringeSettings& settings) {
  return measure_fringes<std::int16_t>(picture, settings);
}

// The most measure_fringes holds beside the picture.
std::uint64_t fringe_bytes(std::uint32_t width, std::uint32_t height);

}  // namespace lumeter
