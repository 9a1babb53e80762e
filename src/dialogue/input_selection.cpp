#include "dialogue/input_selection.h"

#include <cstdlib>
#include <string>

#include "bmp/bmp_format.h"
#include "bmp/header.h"
#include "dialogue/console.h"
#include "dialogue/line_editor.h"
#include "dialogue/pasted_name.h"
#include "dialogue/run_state.h"
#include "report/text_out.h"

namespace lumeter {
namespace {

// A name typed at a terminal that does not open as it stands is tried as a
// shell would read it (pasted from a file manager, or with ~/); the name that
// opens is the one the messages and the report show. As it stands it is
// what the error shows when neither opens.
void open_as_pasted(RunState& s) {
  const std::string name = unpasted_name(s.input_name, home_directory());
  if (name.empty() || name == s.input_name) return;
  s.input_stream = BitmapFile::open(name);
  if (s.input_stream) s.input_name = name;
}

}  // namespace

bool open_input_bitmap() {
  RunState& s = state;
  for (;;) {
    say("Input file name (leave blank to quit): ");
    if (!read_file_name(s.input_name)) throw EndOfInput{0};
    if (s.input_name.empty()) return false;
    s.input_stream = BitmapFile::open(s.input_name);
    if (!s.input_stream && at_terminal()) open_as_pasted(s);
    remember_file_name(s.input_name);
    if (!s.input_stream) {
      say("Error. Could not open file ");
      say(s.input_name);
      say("\n");
      continue;
    }
    if (check_bitmap_header()) return true;
  }
}

bool check_bitmap_header() {
  RunState& s = state;
  const BitmapHeader header = read_bitmap_header(*s.input_stream);
  if (!has_bitmap_signature(header)) {
    say("File not a bitmap. Please try again.\n");
    s.input_stream.reset();
    return false;
  }
  say("\nFile: ");
  say(s.input_name);
  say("\nBitmap file: ok\n");
  TextOut& out = console.out;
  out.put("Image width: ");
  out.put_int(header.width);
  out.put(" pixels. Image height: ");
  out.put_int(header.height);
  out.put(" pixels\n");

  if (header.bit_count != bmp::kSupportedBitCount) {
    out.put("Not 24 bit encoded, ");
    out.put_int(header.bit_count);
    out.put(" bit encoded\n");
    s.input_stream.reset();
    return false;
  }
  if (!size_supported(header.width, header.height)) {
    say("Image size not supported. Please try again.\n");
    s.input_stream.reset();
    return false;
  }
  if (is_compressed(header)) {
    say("Compressed bitmap not supported. Please try again.\n");
    s.input_stream.reset();
    return false;
  }
  say("24 bit encoded: ok\n\n");
  s.image_width = header.width;
  s.image_height = std::abs(header.height);
  s.rows_top_down = header.height < 0;
  s.pixel_data_offset = pixel_data_offset(header.pixel_offset_field);
  return true;
}

}  // namespace lumeter
