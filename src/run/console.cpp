#include "run/console.h"

#include <cstdint>
#include <cstdlib>

#include <sys/types.h>

#include <optional>

#include "run/line_editor.h"

namespace lumeter {

Console console;

void say(std::string_view text) { console.out.put(text); }

bool read_line(std::string& line) {
  if (console.in == stdin && line_editing_active()) {
    // The editor shows the prompt itself, so that it can redraw the line.
    const std::string prompt = console.out.take_unfinished_line();
    console.out.flush();
    std::fflush(stdout);
    std::optional<std::string> typed = edit_line(prompt);
    if (!typed) return false;
    line = typed->substr(0, typed->find('\0'));
    return true;
  }
  // Whatever was said must be on the screen before the program waits.
  console.out.flush();
  if (console.out.target() != nullptr) std::fflush(console.out.target());

  char* raw = nullptr;
  std::size_t capacity = 0;
  ssize_t length = ::getline(&raw, &capacity, console.in);
  if (length < 0) {
    std::free(raw);
    return false;
  }
  std::string_view text(raw, static_cast<std::size_t>(length));
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // A name is a C string to the file system: it ends at a zero character.
  text = text.substr(0, text.find('\0'));
  line.assign(text);
  std::free(raw);
  return true;
}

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

}  // namespace lumeter
