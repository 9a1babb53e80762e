// A read-only mapping of a page-aligned range of a file, which a pass reads
// in place of a copy of its bytes.
//
// A file that shrinks while it is mapped takes the pages past its new end out
// of the mapping, and reading one raises SIGBUS. For the mappings of this
// thread that stay live, a SIGBUS handler puts a page of zeros in place of the
// one that went and marks the mapping: the read goes on (no jump, so no
// destructor is skipped) and the pass that saw those zeros is made again by
// pread, which reads such bytes as the end of the file. A fault anywhere else
// goes to the action that was there before.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace lumeter {

class MappedWindow {
 public:
  // A window of at most one live mapping, registered with this thread's
  // guard for as long as it lives: it stays in the thread that made it, and
  // where it was made (it cannot be moved).
  MappedWindow();
  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;
  ~MappedWindow();

  // Maps `length` bytes of `fd` from `offset` (a multiple of page_bytes());
  // the mapping before is let go. False when the system refuses the mapping
  // (the window is then empty).
  bool map(int fd, std::uint64_t offset, std::size_t length);
  // Lets the mapping go.
  void unmap();

  const std::uint8_t* data() const { return base_; }
  std::size_t length() const { return length_; }
  // Whether a page of a mapping of this window vanished since it was made
  // (or since the last call): what was read from it after that was zeros.
  bool take_lost_page();

  static std::size_t page_bytes();
  // What one page table of such pages maps: 2 MiB with 4 KiB pages, 32 MiB
  // with 16 KiB, 512 MiB with 64 KiB.
  static std::size_t huge_page_bytes() { return page_bytes() * (page_bytes() / sizeof(void*)); }

  // Tests: refuse every mapping from now on (true) or allow them again, as
  // a system without memory to spare for them would; and how many mappings
  // have been made so far.
  static void refuse_for_testing(bool refuse);
  static std::uint64_t mappings_made();

  // What the signal handler reads and writes: the range mapped, whether a
  // page of it went, and the next window of the thread's list.
  struct Guard {
    const std::uint8_t* volatile begin = nullptr;
    const std::uint8_t* volatile end = nullptr;
    volatile std::sig_atomic_t lost = 0;
    Guard* next = nullptr;
  };

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t length_ = 0;
  Guard guard_;
};

}  // namespace lumeter
