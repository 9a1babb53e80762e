// Runs the lumeter binary as a child process under conditions a shell
// script cannot set up portably: resource limits, another user, standard
// output on a given file, a live dialogue that can be interrupted.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lumeter::testing {

struct RunLimits {
  std::optional<rlim_t> address_space;  // RLIMIT_AS
  std::optional<rlim_t> file_size;      // RLIMIT_FSIZE
  // Runs as user and group 65534 (through setpriv when root).
  bool unprivileged = false;
  // Standard output goes to this path instead of being collected.
  std::string standard_output;
  // Command-line arguments: the command-line mode instead of the dialogue.
  std::vector<std::string> arguments;
  // Standard descriptors (0, 1, 2) the run starts with closed.
  std::vector<int> closed;
  // Standard input is a pipe, fed the answers by a process of its own, not
  // the file they are written to: a stream that cannot be read by offset.
  bool piped_input = false;
  std::optional<rlim_t> processes;   // RLIMIT_NPROC
  std::optional<rlim_t> open_files;  // RLIMIT_NOFILE
  // Sends `signal_number` to the run this long after it was started.
  std::optional<std::chrono::microseconds> signal_after;
  int signal_number = SIGTERM;
  // The run is killed (SIGKILL) when it takes longer than this.
  std::optional<std::chrono::milliseconds> time_limit;
};

struct ChildResult {
  std::string output;
  std::string error;
  int status = -1;  // exit status, -1 when a signal ended it
  int signal = 0;   // the signal that ended it, 0 when it exited
  long max_rss_kb = 0;
  bool timed_out = false;  // killed for running past RunLimits::time_limit
};

// Runs the binary in `dir` with `answers` on standard input.
ChildResult run_limited(const std::string& dir, const std::string& answers,
                        const RunLimits& limits = {});

// Whether the current user can have a command run as an unprivileged one:
// not root, or root with setpriv at hand.
bool can_run_unprivileged();

// A run whose answers are typed while it goes, and which can be interrupted.
// It starts with the default action of every signal but `ignored` (0: none),
// which it starts ignoring, as under nohup.
class LiveRun {
 public:
  explicit LiveRun(const std::string& dir, int ignored = 0);
  ~LiveRun();
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  void type(const std::string& text);
  // Reads standard output until it ends with `text`; false on timeout or end.
  bool wait_for(const std::string& text,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
  void send(int signal);
  ChildResult finish();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string output_;
};

}  // namespace lumeter::testing
