// Line editing for the dialogue when it runs at a terminal: file name
// completion with Tab, and the answers of this run recalled with the arrow
// keys, file names and letter answers apart. Nothing is kept between runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumeter {

// True when standard input and output are both terminals and the program was
// built with the line editor.
bool line_editing_active();

// The two histories the arrow keys go through: the answers to the letter
// questions, and the file names.
enum class Recall { answer = 0, file_name = 1 };

// Shows `prompt` and reads one line with editing, without its line end;
// nullopt when the input ends (Ctrl-D on an empty line). The arrow keys
// recall earlier lines of `recall`'s history. An answer that is not blank is
// kept in its history at once; a file name only by remember_file_name.
std::optional<std::string> edit_line(std::string_view prompt, Recall recall);

// Keeps `name` in the history of file names, unless it is blank; nothing
// without line editing.
void remember_file_name(const std::string& name);

}  // namespace lumeter
