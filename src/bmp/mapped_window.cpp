#include "bmp/mapped_window.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace lumeter {
namespace {

// The live windows of this thread, newest first.
constinit thread_local MappedWindow::Guard* t_windows = nullptr;

std::atomic<bool> g_refused{false};
std::atomic<std::uint64_t> g_mappings{0};
struct sigaction g_previous {};

std::size_t page_size() {
  static const std::size_t size = [] {
    const long bytes = ::sysconf(_SC_PAGESIZE);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : std::size_t{4096};
  }();
  return size;
}

// SIGBUS in a page of one of this thread's windows: the file shrank under the
// mapping. A private page of zeros takes the lost page's place, so that the
// read that faulted goes on, and the window is marked. Anything else goes to
// the action that was there before this handler.
void on_bus_error(int signo, siginfo_t* info, void* context) {
  const auto* address = static_cast<const std::uint8_t*>(info->si_addr);
  // Only a fault (not a signal someone sent) can be a lost page.
  MappedWindow::Guard* const first = info->si_code > 0 ? t_windows : nullptr;
  for (MappedWindow::Guard* g = first; g != nullptr; g = g->next) {
    if (address < g->begin || address >= g->end) continue;
    const std::uintptr_t page =
        reinterpret_cast<std::uintptr_t>(address) & ~(std::uintptr_t{page_size()} - 1);
    void* replaced = ::mmap(reinterpret_cast<void*>(page), page_size(), PROT_READ,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (replaced == MAP_FAILED) break;
    g->lost = 1;
    return;
  }
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signo, info, context);
    return;
  }
  if (g_previous.sa_handler == SIG_IGN) return;
  if (g_previous.sa_handler != SIG_DFL) {
    g_previous.sa_handler(signo);
    return;
  }
  // The default action: a fault happens again on return and ends the
  // process as it would have; a signal sent by someone is sent again.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signo, &fallback, nullptr);
  if (info->si_code <= 0) ::raise(signo);
}

void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Known before the handler can need it.
    page_size();
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previous);
  });
}

}  // namespace

MappedWindow::MappedWindow() {
  install_handler();
  guard_.next = t_windows;
  t_windows = &guard_;
}

MappedWindow::~MappedWindow() {
  unmap();
  for (Guard** link = &t_windows; *link != nullptr; link = &(*link)->next) {
    if (*link == &guard_) {
      *link = guard_.next;
      break;
    }
  }
}

bool MappedWindow::map(int fd, std::uint64_t offset, std::size_t length) {
  unmap();
  if (length == 0 || g_refused.load(std::memory_order_relaxed)) return false;
  // Not populated up front (MAP_POPULATE, MADV_POPULATE_READ): the kernel's
  // fault-around maps the pages of a window faster as the reader reaches them.
  void* at = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
  if (at == MAP_FAILED) return false;
  g_mappings.fetch_add(1, std::memory_order_relaxed);
  base_ = static_cast<std::uint8_t*>(at);
  length_ = length;
  guard_.begin = base_;
  guard_.end = base_ + length_;
  return true;
}

void MappedWindow::unmap() {
  if (base_ == nullptr) return;
  // Out of the guard's range before the pages go, so that a fault there can
  // no longer be taken for this window's.
  guard_.begin = nullptr;
  guard_.end = nullptr;
  ::munmap(base_, length_);
  base_ = nullptr;
  length_ = 0;
}

bool MappedWindow::take_lost_page() {
  const bool lost = guard_.lost != 0;
  guard_.lost = 0;
  return lost;
}

std::size_t MappedWindow::page_bytes() { return page_size(); }

std::uint64_t MappedWindow::mappings_made() { return g_mappings.load(std::memory_order_relaxed); }

void MappedWindow::refuse_for_testing(bool refuse) {
  g_refused.store(refuse, std::memory_order_relaxed);
}

}  // namespace lumeter
