#include "report/signal_cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace lumeter {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

enum : int { kNothing = 0, kRemove = 1, kTruncate = 2 };

// Written only while the signals are held back, read only by the handler.
volatile std::sig_atomic_t cleanup_kind = kNothing;
const char* volatile cleanup_path = nullptr;
volatile int cleanup_fd = -1;
volatile off_t cleanup_length = 0;

void on_fatal_signal(int signo) {
  const int saved_errno = errno;
  if (cleanup_kind == kRemove) {
    ::unlink(cleanup_path);
  } else if (cleanup_kind == kTruncate) {
    [[maybe_unused]] const int ignored = ::ftruncate(cleanup_fd, cleanup_length);
  }
  cleanup_kind = kNothing;
  // SA_RESETHAND has put the default action back; the signal stays blocked
  // until the handler returns and then ends the process as it would have.
  ::raise(signo);
  errno = saved_errno;
}

sigset_t the_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : kSignals) sigaddset(&set, signo);
  return set;
}

}  // namespace

void install_signal_cleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signo : kSignals) {
    struct sigaction current {};
    if (::sigaction(signo, nullptr, &current) != 0) continue;
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signo, &action, nullptr);
  }
}

SignalsHeld::SignalsHeld() {
  const sigset_t set = the_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void cleanup_removes(const char* path) {
  SignalsHeld held;
  cleanup_path = path;
  cleanup_kind = kRemove;
}

void cleanup_truncates(int fd, off_t length) {
  SignalsHeld held;
  cleanup_fd = fd;
  cleanup_length = length;
  cleanup_kind = kTruncate;
}

void cleanup_clear() {
  SignalsHeld held;
  cleanup_kind = kNothing;
}

}  // namespace lumeter
