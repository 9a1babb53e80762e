#include "report/signal_cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace lumeter {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

enum : int { kNothing = 0, kRemove = 1, kTruncate = 2 };

// One file's undo. A slot is taken by one report file at a time; its fields
// are written before its kind says they are there, and the handler reads the
// kind first. Lock-free atomics are safe to read in a signal handler, from
// whichever thread the signal lands on.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<int> kind{kNothing};
  std::atomic<const char*> path{nullptr};
  std::atomic<int> fd{-1};
  std::atomic<off_t> length{0};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<off_t>::is_always_lock_free &&
              std::atomic<const char*>::is_always_lock_free);

constexpr int kSlots = 256;
Slot slots[kSlots];

void on_fatal_signal(int signo) {
  const int saved_errno = errno;
  for (Slot& slot : slots) {
    const int kind = slot.kind.exchange(kNothing, std::memory_order_acq_rel);
    if (kind == kRemove) {
      ::unlink(slot.path.load(std::memory_order_acquire));
    } else if (kind == kTruncate) {
      [[maybe_unused]] const int ignored = ::ftruncate(slot.fd.load(std::memory_order_acquire),
                                                       slot.length.load(std::memory_order_acquire));
    }
  }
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

int cleanup_slot_acquire() {
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (slots[i].taken.compare_exchange_strong(expected, true)) return i;
  }
  return -1;
}

void cleanup_slot_release(int slot) {
  if (slot < 0) return;
  cleanup_clear(slot);
  slots[slot].taken.store(false);
}

void cleanup_removes(int slot, const char* path) {
  if (slot < 0) return;
  SignalsHeld held;
  slots[slot].path.store(path, std::memory_order_release);
  slots[slot].kind.store(kRemove, std::memory_order_release);
}

void cleanup_truncates(int slot, int fd, off_t length) {
  if (slot < 0) return;
  SignalsHeld held;
  slots[slot].fd.store(fd, std::memory_order_release);
  slots[slot].length.store(length, std::memory_order_release);
  slots[slot].kind.store(kTruncate, std::memory_order_release);
}

void cleanup_clear(int slot) {
  if (slot < 0) return;
  SignalsHeld held;
  slots[slot].kind.store(kNothing, std::memory_order_release);
}

}  // namespace lumeter
