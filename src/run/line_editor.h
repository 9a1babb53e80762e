// Line editing for the dialogue when it runs at a terminal: file name
// completion with Tab, and the answers of this run recalled with the arrow
// keys. Nothing is kept between runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumeter {

// True when standard input and output are both terminals and the program was
// built with the line editor.
bool line_editing_active();

// Shows `prompt` and reads one line with editing, without its line end;
// nullopt when the input ends (Ctrl-D on an empty line).
std::optional<std::string> edit_line(std::string_view prompt);

}  // namespace lumeter
