// The beam quantities of ISO 11146-1 and ISO/TR 11146-3 from the second
// moments of a held picture: a background taken off, an integration area
// found on the beam and turned with it, the principal widths and azimuth.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumeter {

struct BeamRows;

// A picture held whole, `width` values a row, top row first; column 0 is at
// x = x_origin and row 0 at y = y_origin (the coordinates of pixel centres,
// 1-based in the whole picture).
// The values are those of the picture's pixels: 16 bits signed for the
// intensities up to 765 of 8-bit channels (and a dark frame taken off), 16
// bits unsigned for 16-bit grey, 32 bits for anything wider.
template <class Pixel>
struct BeamPictureOf {
  std::span<const Pixel> values;
  std::uint32_t width = 0, height = 0;
  std::int64_t x_origin = 1, y_origin = 1;
  // One bit a pixel, each row in saturated_row_bytes(width) bytes of its own
  // (bit x % 8 of byte row · saturated_row_bytes(width) + x / 8): a channel at
  // its top code. Empty when no pixel is.
  std::span<const std::uint8_t> saturated;
  // When the values are a picture less a dark frame, the share of the
  // picture's own pixels at 0 in the corners (in_corners), which says
  // whether the camera clips its noise; below 0 for a picture as it is.
  double raw_zero_share = -1;
  // What the reading gathered while it held the picture, or null: the beam
  // then makes its own pass over the picture for it.
  const BeamRows* rows = nullptr;
};
using BeamPicture = BeamPictureOf<std::int16_t>;

// What the reading gathers while it holds a picture, so that the beam's
// start needs no pass of its own over the whole picture: the greatest total
// of each row's 5 × 5 boxes that lie wholly inside the picture (rows 2 to
// h − 3 and columns 2 to w − 3; kUnknown for a row the reading could not
// see whole, which the beam then finds itself), and Σ v, Σ v² and the zeros
// of every pixel.
struct BeamRows {
  static constexpr std::int32_t kUnknown = INT32_MIN;
  std::vector<std::int32_t> greatest_box;
  __extension__ __int128 v = 0, vv = 0;
  std::uint64_t zeros = 0;
};

// Gathers BeamRows for one part of the reading, as it is told each row of the
// picture once that row is held: a part's rows come one after another, up or
// down, and every row once in all. Each part has its own; they write the
// greatest boxes of different rows of the one list.
template <class Pixel>
class BeamRowScanOf {
 public:
  BeamRowScanOf(std::span<const Pixel> values, std::uint32_t width, std::uint32_t height,
                BeamRows& rows);
  void held(std::uint32_t row);
  // Adds its rows' sums to `rows`.
  void add_sums_to(BeamRows& rows) const;

 private:
  const Pixel* row(std::uint32_t r) const { return values_.data() + std::size_t{r} * width_; }

  std::span<const Pixel> values_;
  std::uint32_t width_, height_;
  std::int32_t* greatest_;
  std::vector<std::int32_t> down_;      // the column sums of the last rows
  std::uint32_t count_ = 0, last_ = 0;  // rows in the column sums, the last of them
  bool up_ = false;                     // whether the rows come top row first
  __extension__ __int128 v_ = 0, vv_ = 0;
  std::uint64_t zeros_ = 0;
};
using BeamRowScan = BeamRowScanOf<std::int16_t>;

constexpr std::uint64_t saturated_row_bytes(std::uint32_t width) {
  return (std::uint64_t{width} + 7) / 8;
}

// The corner rectangles a background is first measured on: ⌈5 %⌉ of the
// width by ⌈5 %⌉ of the height at each corner of the picture.
constexpr std::uint32_t corner_side(std::uint32_t length) {
  return length / 20 + (length % 20 != 0);
}
constexpr bool in_corner_rows(std::uint32_t row, std::uint32_t height) {
  return row < corner_side(height) || row >= height - corner_side(height);
}
constexpr bool in_corners(std::uint32_t column, std::uint32_t row, std::uint32_t width,
                          std::uint32_t height) {
  return in_corner_rows(row, height) &&
         (column < corner_side(width) || column >= width - corner_side(width));
}

struct BeamSettings {
  // automatic: measured on the corners, then outside the area; level: the
  // given one; minimum: the darkest pixel; none: 0.
  enum class Background { automatic, level, minimum, none } background = Background::automatic;
  double level = 0;
  // The area iterated on the beam, or the whole picture.
  bool whole_aperture = false;
  // The rows (for fwhm_x) or columns (fwhm_y) of a band, 0-based in the
  // held picture; first > last when there is none.
  std::uint32_t fwhm_rows_first = 1, fwhm_rows_last = 0;
  std::uint32_t fwhm_columns_first = 1, fwhm_columns_last = 0;
};

struct Beam {
  double background = 0, noise = 0;
  double centroid_x = 0, centroid_y = 0;
  // dσ, dσx and dσy; the azimuth in degrees; minor / major.
  double d4sigma = 0, d4sigma_x = 0, d4sigma_y = 0;
  double azimuth = 0, ellipticity = 0;
  double fwhm_x = 0, fwhm_y = 0;
  // The standard deviations the picture's noise gives the centroid and the
  // widths: each pixel of the area with the noise's variance, and the
  // background measured from its own pixels, propagated linearly through
  // the moments' formulas. NaN where no pixel shows the noise.
  double centroid_x_err = 0, centroid_y_err = 0;
  double d4sigma_err = 0, d4sigma_x_err = 0, d4sigma_y_err = 0;
  // The covariances of σx², σy² and σxy that those come from, in pixels⁴:
  // (xx, xx), (yy, yy), (xy, xy), (xx, yy), (xx, xy), (yy, xy).
  std::array<double, 6> moment_covariance{};
  // The second moments about the centroid, σx², σy² and σxy, in pixels²
  // (NaN where there is no beam): what the widths and azimuth come from.
  double sxx = 0, syy = 0, sxy = 0;
  // The integration area the moments were taken over: a rectangle centred
  // at (area_x, area_y) in the centroid's coordinates, its half sides
  // area_hu along the direction area_phi (radians from x towards y) and
  // area_hv across it; the whole picture with the whole aperture.
  double area_x = 0, area_y = 0, area_hu = 0, area_hv = 0, area_phi = 0;
  bool saturated = false, clipped = false, black_level = false, low_signal = false;
  bool not_converged = false, no_beam = false;
  // Another beam beside the brightest, whose widths these are; a corner
  // whose light was left out of the background.
  bool multiple_beams = false, lit_corner = false;
};

template <class Pixel>
Beam measure_beam(const BeamPictureOf<Pixel>& picture, const BeamSettings& settings);
inline Beam measure_beam(const BeamPicture& picture, const BeamSettings& settings) {
  return measure_beam<std::int16_t>(picture, settings);
}

// The most measure_beam holds beside the picture.
std::uint64_t beam_bytes(std::uint32_t width, std::uint32_t height);

// The beam diameter dσ, the principal widths (the one within 45° of the x
// axis first), the azimuth in degrees (NaN for a round beam) and the
// ellipticity of second moments σx², σy², σxy, by ISO 11146-1's formulas.
struct PrincipalWidths {
  double d4sigma = 0, dx = 0, dy = 0, azimuth = 0, ellipticity = 0;
  double phi = 0;  // the azimuth in radians; 0 for a round beam
};
PrincipalWidths principal_widths(double sxx, double syy, double sxy);

// The standard deviations of dσ, dσx and dσy of second moments σx², σy²,
// σxy with the covariances `covariance` (as Beam::moment_covariance),
// linearised about them.
struct WidthErrors {
  double d4sigma = 0, dx = 0, dy = 0;
};
WidthErrors width_errors(double sxx, double syy, double sxy,
                         const std::array<double, 6>& covariance);

// The beam's widths, azimuth and ellipticity, and their errors: the one
// place where they are copied in.
void set_principal_widths(Beam& beam, const PrincipalWidths& w);
void set_width_errors(Beam& beam, const WidthErrors& e);

// The flags that apply, joined by ';': "saturated;clipped", or empty.
std::string beam_flags(const Beam& beam);

}  // namespace lumeter
