/*
 * Runs the program as a child process in two ways. A limited run takes all its answers from a
 * script file, sends its output to files, and is read back once the child has ended; a live run
 * talks over two pipes, so that a test can type, wait for a prompt and send signals in between.
 * Both reset the signal actions before the exec and turn the wait status into a result with the
 * same helper. Set-up that fails in the child exits with 126, a failed exec with 127.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/bmp_fixture.h"

namespace lumeter::testing {
namespace {

// The binary's command line: in a cross build the emulator and its arguments
// come first. Fixed when compiled: the forked child must not allocate.
constexpr const char* kCommand[] = {LUMETER_EMULATOR LUMETER_BINARY, nullptr};
// No comma stands between the two macros, so the emulator's has to be empty or end with its own;
// otherwise adjacent string literals would join into one word.
constexpr const char* kUnprivilegedCommand[] = {
    "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", LUMETER_EMULATOR LUMETER_BINARY,
    nullptr};

// kCommand quoted for the shell.
std::string shell_command() {
  std::string text;
  for (const char* const* word = kCommand; *word != nullptr; ++word) {
    text += std::string(text.empty() ? "'" : " '") + *word + "'";
  }
  return text;
}

// The words of the command that runs the binary with `arguments`, made
// before a fork: the child only executes them.
std::vector<const char*> command_words(bool unprivileged,
                                       const std::vector<std::string>& arguments) {
  // Only root can change to another user, so a test that already runs without privileges uses the
  // plain command.
  const char* const* command = unprivileged && ::geteuid() == 0 ? kUnprivilegedCommand : kCommand;
  std::vector<const char*> words;
  for (const char* const* word = command; *word != nullptr; ++word) words.push_back(*word);
  // The words point into the argument strings, which must therefore outlive the returned vector.
  for (const std::string& argument : arguments) words.push_back(argument.c_str());
  words.push_back(nullptr);
  return words;
}

// The signals a run starts with at their default action, but one it may
// start ignoring.
constexpr int kResetSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGXFSZ,
                                 SIGXCPU, SIGALRM, SIGVTALRM, SIGUSR1, SIGUSR2};

[[noreturn]] void exec_words(const std::vector<const char*>& words, int ignored) {
  // An ignored signal stays ignored across an exec, so each action is set explicitly. No signal
  // has the number 0, so passing 0 for `ignored` resets them all.
  for (int signo : kResetSignals) ::signal(signo, signo == ignored ? SIG_IGN : SIG_DFL);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::execvp(words[0], const_cast<char* const*>(words.data()));
  ::_exit(127);
}

[[noreturn]] void exec_lumeter_ignoring(bool unprivileged, int ignored) {
  // The run starts with the default signal actions, whatever the test's are,
  // and leaves no core file behind.
  for (int signo : kResetSignals) ::signal(signo, signo == ignored ? SIG_IGN : SIG_DFL);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const char* const* command = unprivileged && ::geteuid() == 0 ? kUnprivilegedCommand : kCommand;
  ::execvp(command[0], const_cast<char* const*>(command));
  ::_exit(127);
}

// An exit sets only the status and a death by signal only the signal; the other field keeps its
// initial value.
void decode(int raw, ChildResult& result) {
  if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
}

}  // namespace

ChildResult run_limited(const std::string& dir, const std::string& answers,
                        const RunLimits& limits) {
  // Names of their own, so that runs in one directory can go at once.
  static std::atomic<int> runs{0};
  // The process id separates test processes and the atomic counter the threads within one: the
  // third run of process 4211 gets "4211.3".
  const std::string tag = std::to_string(::getpid()) + "." + std::to_string(++runs);
  const std::string script = dir + "/.answers." + tag;
  const std::string out =
      limits.standard_output.empty() ? dir + "/.stdout." + tag : limits.standard_output;
  const std::string err = dir + "/.stderr." + tag;
  write_file(script, answers);
  const std::vector<const char*> words = command_words(limits.unprivileged, limits.arguments);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = ::open(script.c_str(), O_RDONLY);
    const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int errors = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // The files are opened before the chdir, so that a relative `dir` still names the same place
    // for them.
    if (in < 0 || to < 0 || errors < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    // The feeder copies the script into a pipe, so the program reads an input that it cannot seek
    // in.
    if (limits.piped_input) {
      int pipe_ends[2];
      if (::pipe(pipe_ends) != 0) ::_exit(126);
      // The feeder must be the only holder of the write end: the program sees the end of its input
      // only once every copy of that end is closed.
      const pid_t feeder = ::fork();
      if (feeder < 0) ::_exit(126);
      if (feeder == 0) {
        ::close(pipe_ends[0]);
        char block[65536];
        for (ssize_t n; (n = ::read(in, block, sizeof block)) > 0;) {
          // A write to a pipe may take only part of the block, so the rest is offered again.
          for (ssize_t done = 0; done < n;) {
            const ssize_t wrote =
                ::write(pipe_ends[1], block + done, static_cast<std::size_t>(n - done));
            if (wrote <= 0) ::_exit(0);
            done += wrote;
          }
        }
        ::_exit(0);
      }
      ::close(pipe_ends[1]);
      ::dup2(pipe_ends[0], 0);
      ::close(pipe_ends[0]);
    }
    ::dup2(to, 1);
    ::dup2(errors, 2);
    // The limits are set after the opens and the feeder's fork, so that a tight one cannot stop
    // the set-up itself. Soft and hard limits are equal, which keeps an unprivileged program from
    // raising them.
    if (limits.address_space) {
      const rlimit limit{*limits.address_space, *limits.address_space};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (limits.file_size) {
      const rlimit limit{*limits.file_size, *limits.file_size};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (limits.processes) {
      const rlimit limit{*limits.processes, *limits.processes};
      ::setrlimit(RLIMIT_NPROC, &limit);
    }
    if (limits.open_files) {
      const rlimit limit{*limits.open_files, *limits.open_files};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Closed last, since the dup2 calls above would open descriptors 0 to 2 again.
    for (int fd : limits.closed) ::close(fd);
    // SIGXFSZ at its default action, as a shell leaves it: the program
    // itself has writes beyond a file size limit fail instead.
    exec_words(words, 0);
  }
  // The child has not been waited for yet, so its process id cannot have passed to another
  // process, even if it has already ended.
  if (limits.signal_after) {
    std::this_thread::sleep_for(*limits.signal_after);
    ::kill(pid, limits.signal_number);
  }
  int raw = 0;
  rusage usage{};
  ChildResult result;
  bool reaped = false;
  if (limits.time_limit) {
    // Looked at every few milliseconds until it ends or its time is up.
    const auto deadline = std::chrono::steady_clock::now() + *limits.time_limit;
    // With WNOHANG wait4 returns 0 while the child still runs; `reaped` becomes true only when it
    // returns the child's id.
    while (!(reaped = ::wait4(pid, &raw, WNOHANG, &usage) == pid)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Collects a child that had no time limit or was just killed for exceeding it, and tries again
  // when a signal interrupts the wait. A child already reaped above must not be waited for twice.
  while (!reaped && ::wait4(pid, &raw, 0, &usage) < 0) {
  }
  decode(raw, result);
  result.max_rss_kb = usage.ru_maxrss;
  // A file named by the caller is neither read back nor removed.
  if (limits.standard_output.empty()) {
    result.output = read_file(out);
    std::filesystem::remove(out);
  }
  result.error = read_file(err);
  std::filesystem::remove(script);
  std::filesystem::remove(err);
  return result;
}

// As root, tries the real command once with empty input; a missing setpriv or a binary that user
// cannot reach makes it fail.
bool can_run_unprivileged() {
  if (::geteuid() != 0) return true;
  // The binary itself must be reachable for that user, too.
  const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups " +
                              shell_command() + " < /dev/null > /dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

LiveRun::LiveRun(const std::string& dir, int ignored) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child closes all four original ends after copying two of them: if it kept the write end of
  // its own input, it would never see that input end. Standard error is not redirected.
  if (pid_ == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    exec_lumeter_ignoring(false, ignored);
  }
  ::close(in[0]);
  ::close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
}

// finish() sets the process id to -1, so a run that was finished is left alone here; one still
// going is killed and collected.
LiveRun::~LiveRun() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    finish();
  }
}

void LiveRun::type(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(to_child_, text.data() + done, text.size() - done);
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

// Waits until all the output so far ends with `text`; finding it earlier in the output is not
// enough. Output is kept between calls, so asking again for the same ending succeeds at once if
// nothing new has been read.
bool LiveRun::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (output_.size() < text.size() ||
         output_.compare(output_.size() - text.size(), text.size(), text) != 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{from_child_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check above decides
    // whether to give up.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(from_child_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

void LiveRun::send(int signal) { ::kill(pid_, signal); }

ChildResult LiveRun::finish() {
  ChildResult result;
  // Closing the input lets a program that waits for an answer see its end.
  if (to_child_ >= 0) ::close(to_child_);
  to_child_ = -1;
  char buffer[4096];
  ssize_t got;
  // Reads until the program closes its output, and only then waits for it: a program blocked on a
  // full pipe would never exit.
  while ((got = ::read(from_child_, buffer, sizeof buffer)) > 0)
    output_.append(buffer, static_cast<std::size_t>(got));
  ::close(from_child_);
  from_child_ = -1;
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
  }
  pid_ = -1;
  decode(raw, result);
  result.output = output_;
  return result;
}

}  // namespace lumeter::testing
