// Opening a job's bitmap, and its dark frame, for its pass: the header read,
// the command line's choices held against the picture, and the bytes the
// pass will hold worked out before it is admitted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bmp/pixel_form.h"
#include "cli/job.h"
#include "cli/options.h"
#include "measure/row_measure.h"

namespace lumeter::cli {

// A picture of a file named as FILE[N], page N from 1 (0: the name is the
// file's own). The name as given is tried first: a file may be named so.
struct NamedPage {
  std::string file;
  std::uint32_t page = 0;
};
NamedPage named_page(const std::string& name);

// Opens the job's bitmap and reads its header, and the dark frame of
// `options` beside it; false, with the job finished and its message set,
// when it cannot be measured (or job.refusal, found before, says so). It
// touches nothing but the job: the workers open bitmaps side by side.
bool open_bitmap(Job& job, const Options& options);

// The region of `options` as the readers count it, 0-based.
std::optional<PixelRect> pixel_region(const Options& options);
// The band of `options` as the readers count it, 0-based.
std::optional<LineBand> line_band(const Options& options);

}  // namespace lumeter::cli
