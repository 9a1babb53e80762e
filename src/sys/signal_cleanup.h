// What an interrupted report must undo. SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGXCPU, SIGALRM, SIGVTALRM, SIGUSR1, SIGUSR2 and SIGPIPE end the program
// as they would anyway, but first a report in progress is taken back: a file
// it created is removed, a file it appended to is cut back to its old length.
// SIGXFSZ is ignored: a write past a file size limit fails (EFBIG) instead,
// and is undone as any failed write is.
//
// SIGPIPE from a write to a pipe or FIFO whose reader has gone is taken by
// the thread that wrote: in this one it ends the program as above; in the
// others, which block it, the write fails with EPIPE.
//
// Only the thread that installs the handler takes these signals: every other
// thread is started with them blocked (SignalsBlocked). The handler first
// stops the report steps of the other threads (ReportStep: no file is
// created, grown, linked or renamed once it has begun), waits for those in
// progress, then undoes what is registered and raises the signal again. It
// works only from state set up in advance and calls nothing but unlink,
// ftruncate, nanosleep, write and raise.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>

namespace lumeter {

// Ignores SIGXFSZ and installs the handler for each of the signals above
// that the process does not ignore; does nothing the second time. Called in the thread that is to
// take the signals, before any other thread is started.
void install_signal_cleanup();

// Report files being written at the same time each take a slot of their
// own, as many as there are; throws std::bad_alloc when no room is left for
// one.
int cleanup_slot_acquire();
void cleanup_slot_release(int slot);

// On a signal, remove `path` (which must stay valid until cleared).
void cleanup_removes(int slot, const char* path);
// On a signal, cut `fd` back to `length` bytes.
void cleanup_truncates(int slot, int fd, off_t length);
// Nothing to undo any more.
void cleanup_clear(int slot);

// On a signal, after the clean-up and before the signal is raised again,
// "lumeter: interrupted; N of TOTAL WHAT" on standard error, N what
// cleanup_count_done has counted; nothing until this is called. `what`
// must stay valid (a string literal).
void cleanup_says(std::uint64_t total, const char* what);
void cleanup_count_done();

// Blocks the signals above in this thread while it lives. A thread started
// meanwhile keeps them blocked for its whole life.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// One change to a report file and the matching change of what a signal
// undoes, made as one: the clean-up waits for a step in progress, and a step
// begun after the clean-up never returns (the process is about to end). The
// signals are blocked in this thread meanwhile. A step allocates and
// frees no memory: the clean-up may have interrupted the program's other
// thread inside the allocator, holding its lock.
class ReportStep {
 public:
  ReportStep();
  ~ReportStep();
  ReportStep(const ReportStep&) = delete;
  ReportStep& operator=(const ReportStep&) = delete;

 private:
  SignalsBlocked blocked_;
};

}  // namespace lumeter
