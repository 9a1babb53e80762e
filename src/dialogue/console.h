// The dialogue: prompts and messages on the console's output, answers read a
// line at a time from its input.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "report/text_out.h"

namespace lumeter {

struct Console {
  std::FILE* in = stdin;
  TextOut out{stdout};
};

// The run's console; tests point it at other streams.
extern Console console;

// Thrown when the input ends before an answer could be read; `status` is the
// exit status the run ends with.
struct EndOfInput {
  int status;
};

// Prints `text` on the console as it stands.
void say(std::string_view text);

// Reads one line, of any length, into `line` without its line end. A last line
// without a line end counts. False, with `line` unchanged, when the input has
// ended before any character.
bool read_line(std::string& line);

// The same for a file name: at a terminal the arrow keys recall the file
// names of this run (see remember_file_name), not the letter answers.
bool read_file_name(std::string& line);

// True when the answers are typed at a terminal with line editing.
bool at_terminal();

// Shows `prompt` until the first character of an answer, upper case read as
// lower case, is one of the three letters; returns that letter.
char ask_choice(char first, char second, char third, std::string_view prompt);

// A question answered y or n: true for y.
bool ask_yes_no(std::string_view prompt);

// A question with two answers: returns `first` or `second`.
char ask_either(char first, char second, std::string_view prompt);

}  // namespace lumeter
