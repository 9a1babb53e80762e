// Opening a job's bitmap, and its dark frame, for its pass: the header read,
// the front end's choices held against the picture, and the bytes the
// pass will hold worked out before it is admitted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bmp/pixel_form.h"
#include "engine/job.h"
#include "measure/measure.h"
#include "measure/row_measure.h"

namespace lumeter {

// Rows A to B (columns mode) or columns A to B (rows mode), 1-based and inclusive.
struct Band {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// Columns x0 to x1 and rows y0 to y1, 1-based and inclusive.
struct Region {
  std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// What a bitmap is opened for and held against: the front end's choices.
struct OpeningChoices {
  PassChoice pass;
  // A summary of the picture instead of a report.
  bool summary = false;
  std::optional<Band> band;
  std::optional<Region> roi;
  // When not empty, a dark frame opened beside the bitmap.
  std::string dark;
  // The sum of the three channels, one of them, or the grey level; none
  // given, the grey level of a grey picture and the sum of a colour one.
  std::optional<Channel> channel;
  // Where a channel saturates; 0: at its form's greatest value.
  std::uint32_t saturation = 0;
};

// A picture of a file named as FILE[N], page N from 1 (0: the name is the
// file's own). The name as given is tried first: a file may be named so.
struct NamedPage {
  std::string file;
  std::uint32_t page = 0;
};
NamedPage named_page(const std::string& name);

// Opens the job's bitmap and reads its header, and the dark frame of
// `choices` beside it; false, with the job finished and its message set,
// when it cannot be measured (or job.refusal, found before, says so). It
// touches nothing but the job: the workers open bitmaps side by side.
bool open_bitmap(Job& job, const OpeningChoices& choices);

// The region as the readers count it, 0-based.
std::optional<PixelRect> pixel_region(const std::optional<Region>& roi);
// The band as the readers count it, 0-based.
std::optional<LineBand> line_band(const std::optional<Band>& band);

}  // namespace lumeter
