// A picture's job in a batch: what it is, what opening its bitmap found,
// what its pass made, and what is said of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_form.h"
#include "measure/measure.h"
#include "measure/summary.h"

namespace lumeter {

// A picture's job, from the moment its bitmap is to be opened to the moment
// its result is out: the batch holds a window of them (as many as the
// scheduler's), each slot taken up again by a later job once its own is
// released, so that a stack of a million frames does not hold a million.
struct Job {
  // Which job the slot holds; none yet when SIZE_MAX.
  std::size_t index = SIZE_MAX;
  std::string bitmap;  // as given
  // Its name in messages, reports and the summary: the bitmap as given, or
  // FILE[N] for page N (from 1) of a file of several pictures, page - 1
  // here, whose directory or header starts at page_offset.
  std::string name;
  std::uint32_t page = 0, pages = 1;
  std::uint64_t page_offset = 0;
  // Its place among the bitmaps of the command line, from 0.
  std::size_t argument = 0;
  std::string report_path;  // empty: standard output
  std::optional<BitmapFile> file;
  PixelLayout layout;
  std::optional<PixelForm> form;
  // What its intensities are made of.
  Channel channel = Channel::sum;
  // The dark frame of a summary, opened beside the bitmap.
  std::optional<BitmapFile> dark;
  PixelLayout dark_layout;
  std::optional<PixelForm> dark_form;
  // 24-bit bitmaps, all channels, no band: the block readers of the dialogue.
  bool direct = true;
  // The bytes of the pass's arrays.
  std::uint64_t pass_cost = 0;
  bool memory_failed = false;
  // With --plot, the profile of one of the first bitmaps, and its normalised
  // values.
  std::vector<double> plot_profile, plot_normalised;
  std::uint32_t plot_first = 0;  // the first column's (or row's) number, 1-based
  // A report for standard output waits here for its turn; a summary line too.
  std::unique_ptr<Measurement> held;
  std::optional<Summary> summary;
  std::uint64_t saturated = 0;
  // Its rows with a pixel missing, and why: warned of whatever -q says.
  MissingRows missing;
  std::string message;  // the line for standard error, if any
  // Why it cannot be measured, found before it is opened; whether another
  // job says so for it.
  std::string refusal;
  bool quiet = false;
  // --skip-existing found its report there already.
  bool kept = false;
  bool ok = true;
};

// The line said on standard error of `name` for `reason`.
std::string failure(const std::string& name, const std::string& reason);

// The job cannot be measured for `reason`: its files are closed and the
// reason is its message. Always false.
bool refuse(Job& job, const std::string& reason);

}  // namespace lumeter
