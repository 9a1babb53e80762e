/*
 * Keeps one line on standard error redrawn in place while a batch runs. The constructor settles
 * once whether anything may be drawn; each update then checks the clock against the last drawing,
 * and clearing erases only a line that is shown.
 */
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/escaped_name.h"

namespace lumeter::cli {
namespace {

bool same_terminal(int a, int b) {
  // A failed fstat counts as two different terminals, which leaves the progress line allowed.
  struct stat first {};
  struct stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_rdev == second.st_rdev &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::size_t terminal_width() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

Progress::Progress(const Options& options, std::size_t total, bool reports_to_standard_output)
    : total_(total) {
  const char* term = std::getenv("TERM");
  const bool reports_at_the_terminal = reports_to_standard_output && ::isatty(STDOUT_FILENO) == 1 &&
                                       same_terminal(STDOUT_FILENO, STDERR_FILENO);
  enabled_ = !options.quiet && ::isatty(STDERR_FILENO) == 1 && !reports_at_the_terminal &&
             !(term != nullptr && std::strcmp(term, "dumb") == 0);
  start_ = std::chrono::steady_clock::now();
  // Set a second back so that the first update is not held up by the 100 ms limit.
  drawn_ = start_ - std::chrono::seconds(1);
}

void Progress::update(std::size_t done, const std::string& latest) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (total_ == 1 && now - start_ < std::chrono::seconds(1)) return;
  // An update that comes too early is dropped, not kept for later, so the last count may never be
  // drawn.
  if (now - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = now;
  std::string line = "lumeter: " + std::to_string(done) + "/" + std::to_string(total_) + " " +
                     escaped_name(latest);
  const std::size_t width = terminal_width();
  // The line must stay shorter than the terminal is wide, as \r goes back only to the start of the
  // current row: at width 80 at most 79 bytes are kept.
  if (line.size() >= width) line.resize(width > 1 ? width - 1 : 0);
  std::fputs(("\r" + line + "\033[K").c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace lumeter::cli
