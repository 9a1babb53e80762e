/*
 * Plays a script of answers to the program and returns what it printed and its status. One way
 * calls main_loop here, on the global console and run state, so such runs must follow one another;
 * the other starts the binary through the shell, with its streams in files in the given directory.
 */
#include "support/dialogue.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "dialogue/console.h"
#include "dialogue/main_loop.h"
#include "dialogue/run_state.h"
#include "support/bmp_fixture.h"

namespace lumeter::testing {
namespace {

// Owned here and lent to the console; it stays open after a run until the next use_console closes
// it.
std::FILE* console_input = nullptr;

// The binary's command line for the shell: in a cross build the emulator and
// its arguments come first.
std::string shell_command() {
  // There is no comma between the macros, so LUMETER_EMULATOR must be empty or end in one;
  // otherwise the neighbouring literals would join into one word.
  constexpr const char* kCommand[] = {LUMETER_EMULATOR LUMETER_BINARY};
  std::string text;
  for (const char* word : kCommand) text += std::string(text.empty() ? "'" : " '") + word + "'";
  return text;
}

}  // namespace

void use_console(const std::string& answers) {
  if (console_input != nullptr) std::fclose(console_input);
  console_input = std::tmpfile();
  if (console_input == nullptr) throw std::runtime_error("tmpfile failed");
  std::fwrite(answers.data(), 1, answers.size(), console_input);
  // A stream must be repositioned between writing and reading, and the answers start at its
  // beginning.
  std::rewind(console_input);
  console.in = console_input;
  console.out = TextOut(nullptr);
}

std::string console_output() { return std::string(console.out.text()); }

Transcript run_in_process(const std::string& dir, const std::string& answers, std::FILE* screen) {
  const auto previous = std::filesystem::current_path();
  // Relative file names in the answers now refer to `dir`.
  std::filesystem::current_path(dir);
  state = RunState{};
  use_console(answers);
  // Must come after use_console, which points the output at memory.
  if (screen != nullptr) console.out = TextOut(screen);
  Transcript result;
  result.status = main_loop();
  result.output = console_output();
  std::filesystem::current_path(previous);
  return result;
}

Transcript run_binary(const std::string& dir, const std::string& answers) {
  const std::string script = dir + "/.answers";
  const std::string out = dir + "/.stdout";
  const std::string err = dir + "/.stderr";
  write_file(script, answers);
  const std::string command =
      "cd '" + dir + "' && " + shell_command() + " < .answers > .stdout 2> .stderr";
  const int raw = std::system(command.c_str());
  Transcript result;
  // system returns a wait status, not an exit code; a shell that did not exit normally gives -1.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.output = read_file(out);
  result.error = read_file(err);
  // Removed so that the directory shows only what the program itself left there.
  std::filesystem::remove(script);
  std::filesystem::remove(err);
  std::filesystem::remove(out);
  return result;
}

}  // namespace lumeter::testing
