// The one record through which the operations of a run hand data to each other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_scanner.h"
#include "measure/measure.h"
#include "measure/pass.h"
#include "report/output_file.h"

namespace lumeter {

struct RunState {
  // File names exactly as typed; an empty output name means the screen.
  std::string input_name;
  std::string output_name;
  // 'c' (columns), 'r' (rows) or 'p' (pixels) once a pass has been analysed.
  char analysis_mode = '\0';

  std::optional<BitmapFile> input_stream;
  std::optional<OutputFile> output_stream;

  // Picture size in pixels; the height is positive for top-down files too.
  std::int32_t image_width = 0;
  std::int32_t image_height = 0;
  // Where the pixel rows start, and whether the top row is stored first.
  std::uint64_t pixel_data_offset = 0;
  bool rows_top_down = false;

  // The pass's profile or matrix, and their divisor.
  Measurement measurement;
};

// The run's state: one instance for the whole run.
extern RunState state;

// The layout of the pixel data of the accepted bitmap of the current pass.
PixelLayout pixel_layout();

// What the letters of the mode and source questions stand for.
Mode mode_of(char analysis_mode);
Source source_of(char source_letter);

// Frees the arrays the current pass allocated.
void release_working_data();

}  // namespace lumeter
