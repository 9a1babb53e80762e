#include "measure/pass_parts.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bmp/bmp_format.h"
#include "bmp/file_window.h"
#include "sys/signal_cleanup.h"

namespace lumeter {
namespace {

std::atomic<unsigned> allowed_threads{1};
std::atomic<std::uint64_t> least_part_bytes{kLeastPartBytes};

// The threads the parts of passes run in, started as calls need them and
// kept, waiting, until the program ends. A call queues its batch, starts
// threads while fewer wait than it has parts for others, and takes parts
// itself: a batch ends even when no thread is free or none can be started,
// and a part that calls run_parts in turn waits only on parts being run.
class KeptThreads {
 public:
  ~KeptThreads() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void run(detail::PartBatch& batch) {
    if (batch.parts == 0) return;
    if (batch.parts > 1) {
      {
        const std::lock_guard lock(mutex_);
        queue_.push_back(&batch);
        // The signals that end a run are taken by the front end's own thread.
        const SignalsBlocked blocked;
        while (waiting_ < batch.parts - 1 && threads_.size() < kMostKept) {
          try {
            threads_.emplace_back([this] { serve(); });
          } catch (...) {  // no thread, or no room for its state
            break;
          }
          ++waiting_;
        }
      }
      work_.notify_all();
    }
    for (;;) {
      unsigned i;
      {
        const std::lock_guard lock(mutex_);
        if (batch.next == batch.parts) break;
        i = take(batch);
      }
      batch.call(batch.context, i);
    }
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return batch.running == 0; });
  }

 private:
  // Enough for every pass of a batch of jobs side by side.
  static constexpr std::size_t kMostKept = 256;

  // The next part of `batch`, which leaves the queue (where a batch of more
  // than one part is) with its last part.
  unsigned take(detail::PartBatch& batch) {
    const unsigned i = batch.next++;
    if (batch.next == batch.parts && batch.parts > 1) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), &batch));
    }
    return i;
  }

  void serve() {
    // The allocator's cache of this thread, made on its first allocation, is
    // made now, as the thread starts, not at the first part it happens to
    // take: a kept thread holds the same memory from its start to the end.
    ::operator delete(::operator new(1));
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      detail::PartBatch& batch = *queue_.front();
      const unsigned i = take(batch);
      ++batch.running;
      --waiting_;
      lock.unlock();
      batch.call(batch.context, i);
      lock.lock();
      ++waiting_;
      if (--batch.running == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::vector<detail::PartBatch*> queue_;
  std::vector<std::thread> threads_;
  std::size_t waiting_ = 0;
  bool stop_ = false;
};

KeptThreads& kept_threads() {
  static KeptThreads threads;
  return threads;
}

}  // namespace

void detail::run_batch(PartBatch& batch) { kept_threads().run(batch); }

void allow_pass_threads(unsigned threads) {
  allowed_threads.store(std::clamp(threads, 1u, kMostPassThreads));
}

unsigned pass_threads() { return allowed_threads.load(); }

void set_least_part_bytes_for_testing(std::uint64_t bytes) {
  least_part_bytes.store(std::max<std::uint64_t>(bytes, 1));
}

unsigned most_parts(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t bytes = bmp::stored_row_bytes(bmp::kSupportedBitCount, width) * height;
  const std::uint64_t most = std::min<std::uint64_t>(pass_threads(), height);
  return static_cast<unsigned>(std::clamp<std::uint64_t>(bytes / least_part_bytes.load(), 1,
                                                         std::max<std::uint64_t>(most, 1)));
}

unsigned reading_parts(BitmapFile& file, const PixelLayout& layout) {
  unsigned parts = most_parts(layout.width, layout.height);
  if (parts == 1 || !file.seekable()) return 1;
  // The parts share out the pixel data the file holds: a header claiming far
  // more rows than the file has is read in one part, whose rows past the end
  // are added up at once, not in parts that each hold sums of their own.
  if (const std::optional<BitmapFile::Version> version = file.version()) {
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(version->size, 0));
    const std::uint64_t present = size > layout.data_offset ? size - layout.data_offset : 0;
    parts = static_cast<unsigned>(
        std::clamp<std::uint64_t>(present / least_part_bytes.load(), 1, parts));
    if (parts == 1) return 1;
  }
  return parts_mapped_or_copied(file, parts);
}

unsigned parts_mapped_or_copied(BitmapFile& file, unsigned parts) {
  if (file.descriptor() >= 0) {
    FileWindow::judge_cache_pages(file, PixelScanner::kBlockBytes);
    if (FileWindow::maps(file, PixelScanner::kBlockBytes)) {
      // Mapped, one thread reads a file in large folios a little faster
      // than cat copies it, and faster than two or three threads copying
      // it; four copying it are faster still, and hold less.
      if (parts < kMostPassThreads) return 1;
      file.read_by_copying(true);
    }
  }
  return parts;
}

}  // namespace lumeter
