// What an interrupted report must undo. SIGINT, SIGTERM, SIGHUP and SIGQUIT
// end the program as they would anyway, but first a report in progress is
// taken back: a file it created is removed, a file it appended to is cut back
// to its old length. The handler works only from state set up in advance and
// calls nothing but unlink, ftruncate and raise.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace lumeter {

// Installs the handler for each of the four signals the process does not
// ignore; does nothing the second time.
void install_signal_cleanup();

// Report files being written at the same time (one a job) each take a slot
// of their own; -1 when all are taken, and then nothing is undone for it.
int cleanup_slot_acquire();
void cleanup_slot_release(int slot);

// On a signal, remove `path` (which must stay valid until cleared).
void cleanup_removes(int slot, const char* path);
// On a signal, cut `fd` back to `length` bytes.
void cleanup_truncates(int slot, int fd, off_t length);
// Nothing to undo any more.
void cleanup_clear(int slot);

// Holds the four signals back in this thread while it lives, so that a file
// system change and the matching cleanup state change as one.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace lumeter
