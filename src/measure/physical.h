// A summary's lengths on the camera's sensor instead of in pixels.
#pragma once

#include "measure/summary.h"
#include "measure/units.h"

namespace lumeter {

// The summary of a picture of pixels `size` large with its lengths in
// micrometres: the beam's centroid measured from the picture's top-left
// corner (the outer edge of its first pixel), its widths and half-maximum
// widths, and the fringes' spacing and periods. The beam's second moments
// are taken in those coordinates, so that with pixels taller than wide the
// azimuth, ellipticity and principal widths are those of the beam on the
// sensor, as is the fringes' angle. Counts, intensities and the peak's
// pixel stay as they are.
Summary in_micrometres(const Summary& summary, const PixelSize& size);

}  // namespace lumeter
