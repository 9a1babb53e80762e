// The container of a pass's large arrays (profiles and matrices).
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "bmp/mapped_window.h"

namespace lumeter {

// What the working arrays hold: the bytes in use now and the most in use at
// once since the last reset. The memory check counts the same arrays, and a
// test holds the two side by side.
// Passes of a batch allocate from several threads at once.
struct WorkingMemory {
  std::atomic<std::size_t> in_use{0};
  std::atomic<std::size_t> peak{0};
  // The largest single block asked for, granted or not.
  std::atomic<std::size_t> largest_request{0};

  void requested(std::size_t bytes) {
    std::size_t seen = largest_request.load();
    while (bytes > seen && !largest_request.compare_exchange_weak(seen, bytes)) {
    }
  }

  void add(std::size_t bytes) {
    const std::size_t now = in_use.fetch_add(bytes) + bytes;
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  void remove(std::size_t bytes) { in_use.fetch_sub(bytes); }
  void reset_peak() { peak.store(in_use.load()); }
};
inline WorkingMemory working_memory;

// The size of a huge page, as the mapped reader aligns its windows to.
inline std::size_t huge_page_bytes() { return MappedWindow::huge_page_bytes(); }

// Blocks of two huge pages and more are aligned to a huge page and offered to
// the kernel for transparent huge pages: a matrix of millions of pixels then
// costs a few dozen page faults instead of tens of thousands. Elements are left
// uninitialised until written; every array of a pass is filled before it is
// read, so the zero fill of an ordinary vector would be wasted work.
template <class T>
struct WorkingAllocator {
  using value_type = T;

  WorkingAllocator() = default;
  template <class U>
  WorkingAllocator(const WorkingAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(T);
    working_memory.requested(bytes);
    T* block = nullptr;
    const std::size_t huge = huge_page_bytes();
    if (bytes < 2 * huge) {
      block = static_cast<T*>(::operator new(bytes));
    } else {
      const std::size_t rounded = (bytes + huge - 1) / huge * huge;
      block = static_cast<T*>(std::aligned_alloc(huge, rounded));
      if (block == nullptr) throw std::bad_alloc();
      ::madvise(block, rounded, MADV_HUGEPAGE);
    }
    working_memory.add(bytes);
    return block;
  }

  void deallocate(T* block, std::size_t count) noexcept {
    working_memory.remove(count * sizeof(T));
    if (count * sizeof(T) < 2 * huge_page_bytes()) {
      ::operator delete(block);
    } else {
      std::free(block);
    }
  }

  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const WorkingAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using WorkingArray = std::vector<T, WorkingAllocator<T>>;

}  // namespace lumeter
