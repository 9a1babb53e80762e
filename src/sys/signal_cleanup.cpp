#include "sys/signal_cleanup.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <new>

namespace lumeter {
namespace {

// The signals whose default action ends the program without a core dump
// and that nothing in it raises on purpose: those a user, a shell, a batch
// system's limits (CPU time, timers) or a reader that went away send. SIGXFSZ
// is not among them: it is ignored, so that a write past a file size limit
// fails with EFBIG and the report is taken back as after any failed write.
constexpr int kSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGXCPU,
                            SIGALRM, SIGVTALRM, SIGUSR1, SIGUSR2, SIGPIPE};

enum : int { kNothing = 0, kRemove = 1, kTruncate = 2 };

// One file's undo. A slot is taken by one report file at a time; its fields
// are written before its kind says they are there, and the handler reads the
// kind first. Lock-free atomics are safe to read in a signal handler.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<int> kind{kNothing};
  std::atomic<const char*> path{nullptr};
  std::atomic<int> fd{-1};
  std::atomic<off_t> length{0};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<off_t>::is_always_lock_free &&
              std::atomic<const char*>::is_always_lock_free &&
              std::atomic<Slot*>::is_always_lock_free);

// Slots come in blocks: the first is static, enough for most runs; later
// ones are made as files in flight need them and never freed, so that the
// handler can walk them without a lock (a block is complete before its
// pointer is published).
constexpr int kBlockSlots = 256;
constexpr int kBlocks = 1024;
Slot first_block[kBlockSlots];
std::atomic<Slot*> blocks[kBlocks] = {first_block};
std::mutex growing;

Slot& slot_at(int slot) {
  return blocks[slot / kBlockSlots].load(std::memory_order_acquire)[slot % kBlockSlots];
}

// Report steps in progress, and whether the clean-up has begun. A step
// counts itself in and then looks at `stopping`; the clean-up sets
// `stopping` and then waits for the count to fall to 0: one of the two
// sees the other (both sequentially consistent).
std::atomic<int> steps_in_progress{0};
std::atomic<bool> stopping{false};

// What the handler says of the run it ends, and how far it got.
std::atomic<std::uint64_t> said_total{0};
std::atomic<const char*> said_what{nullptr};
std::atomic<std::uint64_t> done_count{0};

// Puts `value` in decimal at `out`; returns the end.
char* put_decimal(char* out, std::uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// "lumeter: interrupted; N of T WHAT", with write alone.
void say_interrupted() {
  const char* what = said_what.load();
  if (what == nullptr) return;
  char line[256];
  char* at = line;
  const auto put = [&](const char* text) {
    while (*text != '\0' && at < line + sizeof line - 1) *at++ = *text++;
  };
  put("lumeter: interrupted; ");
  at = put_decimal(at, done_count.load());
  put(" of ");
  at = put_decimal(at, said_total.load());
  put(" ");
  put(what);
  *at++ = '\n';
  [[maybe_unused]] const ssize_t wrote =
      ::write(STDERR_FILENO, line, static_cast<std::size_t>(at - line));
}

void on_fatal_signal(int signo) {
  const int saved_errno = errno;
  stopping.store(true);
  // Steps are a few system calls each; one that has not ended in ten
  // seconds (a write to a file system that hangs) is not waited for longer,
  // so that the signal still ends the program.
  for (int waits = 0; steps_in_progress.load() != 0 && waits < 50000; ++waits) {
    const struct timespec pause { 0, 200000 };
    ::nanosleep(&pause, nullptr);
  }
  for (std::atomic<Slot*>& block : blocks) {
    Slot* const slots = block.load(std::memory_order_acquire);
    if (slots == nullptr) break;
    for (int i = 0; i < kBlockSlots; ++i) {
      Slot& slot = slots[i];
      const int kind = slot.kind.exchange(kNothing, std::memory_order_acq_rel);
      if (kind == kRemove) {
        ::unlink(slot.path.load(std::memory_order_acquire));
      } else if (kind == kTruncate) {
        [[maybe_unused]] const int ignored = ::ftruncate(
            slot.fd.load(std::memory_order_acquire), slot.length.load(std::memory_order_acquire));
      }
    }
  }
  say_interrupted();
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

void cleanup_says(std::uint64_t total, const char* what) {
  said_total.store(total);
  said_what.store(what);
}

void cleanup_count_done() { done_count.fetch_add(1); }

void install_signal_cleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  ::signal(SIGXFSZ, SIG_IGN);
  for (int signo : kSignals) {
    struct sigaction current {};
    if (::sigaction(signo, nullptr, &current) != 0) continue;
    // A signal the caller chose to ignore (nohup, a background job) stays
    // ignored, and one a host already handles in this process (a fuzzer's
    // alarm, which it uses for its time limit) stays its own.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signo, &action, nullptr);
  }
}

SignalsBlocked::SignalsBlocked() {
  const sigset_t set = the_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SignalsBlocked::~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

// Steps of this thread that have begun and not ended: only the outermost
// counts, so that a step within a step never waits for the clean-up that is
// waiting for it.
static thread_local int steps_here = 0;

ReportStep::ReportStep() {
  if (steps_here++ != 0) return;
  steps_in_progress.fetch_add(1);
  if (stopping.load()) {
    steps_in_progress.fetch_sub(1);
    // The clean-up has begun and the process ends with it; the signals are
    // blocked here, so nothing wakes this thread.
    for (;;) ::pause();
  }
}

ReportStep::~ReportStep() {
  if (--steps_here == 0) steps_in_progress.fetch_sub(1);
}

int cleanup_slot_acquire() {
  for (int b = 0; b < kBlocks; ++b) {
    Slot* slots = blocks[b].load(std::memory_order_acquire);
    if (slots == nullptr) {
      std::lock_guard lock(growing);
      slots = blocks[b].load(std::memory_order_acquire);
      if (slots == nullptr) {
        slots = new Slot[kBlockSlots];
        blocks[b].store(slots, std::memory_order_release);
      }
    }
    for (int i = 0; i < kBlockSlots; ++i) {
      bool expected = false;
      if (slots[i].taken.compare_exchange_strong(expected, true)) return b * kBlockSlots + i;
    }
  }
  throw std::bad_alloc();
}

void cleanup_slot_release(int slot) {
  if (slot < 0) return;
  cleanup_clear(slot);
  slot_at(slot).taken.store(false);
}

void cleanup_removes(int slot, const char* path) {
  if (slot < 0) return;
  ReportStep step;
  Slot& s = slot_at(slot);
  s.path.store(path, std::memory_order_release);
  s.kind.store(kRemove, std::memory_order_release);
}

void cleanup_truncates(int slot, int fd, off_t length) {
  if (slot < 0) return;
  ReportStep step;
  Slot& s = slot_at(slot);
  s.fd.store(fd, std::memory_order_release);
  s.length.store(length, std::memory_order_release);
  s.kind.store(kTruncate, std::memory_order_release);
}

void cleanup_clear(int slot) {
  if (slot < 0) return;
  ReportStep step;
  slot_at(slot).kind.store(kNothing, std::memory_order_release);
}

}  // namespace lumeter
