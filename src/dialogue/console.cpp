#include "dialogue/console.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>

#include "dialogue/line_editor.h"

namespace lumeter {

Console console;

void say(std::string_view text) { console.out.put(text); }

namespace {

// A typed line as the dialogue takes it: one carriage return before the line
// end goes (answer files written on Windows end their lines with CR LF), and
// a name is a C string to the file system, so it ends at a zero character.
void take_line(std::string_view text, std::string& line) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  line.assign(text.substr(0, text.find('\0')));
}

bool read_line_unguarded(std::string& line, Recall recall) {
  if (at_terminal()) {
    // The editor shows the prompt itself, so that it can redraw the line.
    const std::string prompt = console.out.take_unfinished_line();
    console.out.flush_through();
    std::optional<std::string> typed = edit_line(prompt, recall);
    if (!typed) return false;
    take_line(*typed, line);
    return true;
  }
  // Whatever was said must be on the screen before the program waits.
  console.out.flush_through();

  struct Raw {
    char* text = nullptr;
    ~Raw() { std::free(text); }
  } raw;
  std::size_t capacity = 0;
  // A read a signal interrupts (one whose handler returns, or, under an
  // emulator, even one that is ignored) goes on where it stopped: the line
  // is the same as if no signal had come.
  std::string text;
  bool any = false;
  for (;;) {
    errno = 0;
    const ssize_t length = ::getline(&raw.text, &capacity, console.in);
    if (length > 0) {
      text.append(raw.text, static_cast<std::size_t>(length));
      any = true;
      if (text.back() == '\n') break;
    }
    if (std::ferror(console.in) && errno == EINTR) {
      std::clearerr(console.in);
      continue;
    }
    // End of input, a read error, or no memory for the line.
    if (length < 0 && !any) return false;
    break;
  }
  std::string_view whole(text);
  if (!whole.empty() && whole.back() == '\n') whole.remove_suffix(1);
  take_line(whole, line);
  return true;
}

bool read_line_in(std::string& line, Recall recall) {
  // A line that cannot be held in memory ends the dialogue as the end of the
  // input does.
  try {
    return read_line_unguarded(line, recall);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

bool at_terminal() { return console.in == stdin && line_editing_active(); }

bool read_line(std::string& line) { return read_line_in(line, Recall::answer); }

bool read_file_name(std::string& line) { return read_line_in(line, Recall::file_name); }

char ask_choice(char first, char second, char third, std::string_view prompt) {
  std::string answer;
  for (;;) {
    say(prompt);
    if (!read_line(answer)) throw EndOfInput{1};
    // Codes below 'a', taken as signed 8-bit values, move up by 32 with
    // wrap-around: A to Z become a to z, and nothing else becomes a letter.
    auto letter = static_cast<std::int8_t>(answer.empty() ? '\0' : answer[0]);
    if (letter < 'a') letter = static_cast<std::int8_t>(static_cast<std::uint8_t>(letter) + 32);
    if (letter == static_cast<std::int8_t>(first)) return first;
    if (letter == static_cast<std::int8_t>(second)) return second;
    if (letter == static_cast<std::int8_t>(third)) return third;
  }
}

bool ask_yes_no(std::string_view prompt) { return ask_choice('y', 'y', 'n', prompt) == 'y'; }

char ask_either(char first, char second, std::string_view prompt) {
  return ask_choice(first, second, second, prompt);
}

}  // namespace lumeter
