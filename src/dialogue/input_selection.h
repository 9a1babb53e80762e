// Asking for the bitmap of a pass and checking its header.
#pragma once

namespace lumeter {

// Asks for file names until one is accepted as a bitmap (true, with the
// input stream open and the image size set) or the name is left blank (false).
bool open_input_bitmap();

// Checks the header of the just-opened input stream and reports on it. False
// when the file is rejected; its stream has then been closed.
bool check_bitmap_header();

}  // namespace lumeter
