#include "bmp/file_window.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace lumeter {

namespace {

// Whether a reader of `file` maps it: a file of at least two windows. Smaller
// ones are read as fast by pread, and mapping them costs a batch of them in
// many threads dearly: each mapping made and let go takes the process's
// address-space lock, and letting go interrupts the other threads'
// processors to clear their page-table caches.
bool worth_mapping(const BitmapFile& file, std::size_t window_bytes) {
  if (!file.mappable()) return false;
#ifdef LUMETER_FUZZ_SMALL_BLOCKS
  // Fuzz builds map every regular file, so that inputs of a few kilobytes
  // are read through mappings too.
  window_bytes = 0;
#endif
  struct stat info {};
  return ::fstat(file.descriptor(), &info) == 0 &&
         static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)) >= 2 * window_bytes;
}

// Page faults this thread has taken.
std::uint64_t thread_faults() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_minflt) + static_cast<std::uint64_t>(usage.ru_majflt);
}

}  // namespace

FileWindow::FileWindow(BitmapFile& file, std::size_t block_bytes, bool sparse, std::uint64_t extent)
    : file_(file), block_bytes_(block_bytes), sparse_(sparse) {
  if (extent < 2 * kMapBlocks * std::uint64_t{block_bytes}) return;
  if (!sparse) judge_cache_pages(file, block_bytes);
  mapped_ = worth_mapping(file, kMapBlocks * block_bytes) &&
            (!sparse || file.cache_pages() == BitmapFile::CachePages::large);
}

bool FileWindow::maps(const BitmapFile& file, std::size_t block_bytes) {
  return worth_mapping(file, kMapBlocks * block_bytes);
}

void FileWindow::judge_cache_pages(BitmapFile& file, std::size_t block_bytes) {
  const std::uint64_t window = kMapBlocks * block_bytes;
  if (file.cache_pages() != BitmapFile::CachePages::unknown || !worth_mapping(file, window)) return;
  struct stat info {};
  if (::fstat(file.descriptor(), &info) != 0) return;
  // The probe lies past the first window, on a huge page.
  const std::uint64_t huge = MappedWindow::huge_page_bytes();
  const std::uint64_t at = (window + huge - 1) / huge * huge;
  if (static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)) < at + kJudgedWindowBytes)
    return;
  MappedWindow probe;
  if (!probe.map(file.descriptor(), at, kJudgedWindowBytes)) {
    file.stop_mapping(false);
    return;
  }
  const std::uint64_t faults = thread_faults();
  const std::size_t page = MappedWindow::page_bytes();
  std::uint8_t seen = 0;
  for (std::size_t i = 0; i < kJudgedWindowBytes; i += page) {
    seen |= static_cast<const volatile std::uint8_t*>(probe.data())[i];
  }
  static_cast<void>(seen);
  // A file that shrank meanwhile is read by pread: it may shrink again.
  if (probe.take_lost_page()) {
    file.stop_mapping(false);
    return;
  }
  file.found_cache_pages(small_pages(thread_faults() - faults, kJudgedWindowBytes)
                             ? BitmapFile::CachePages::small
                             : BitmapFile::CachePages::large);
}

FileWindow::~FileWindow() {
  if (mapping_) report_lost_page();
}

std::size_t FileWindow::bytes_at(std::uint64_t offset, std::uint64_t want,
                                 const std::uint8_t*& data) {
  const std::uint64_t needed = std::min<std::uint64_t>(want, block_bytes_);
  if (mapped_) return mapped_bytes_at(offset, needed, want, data);
  return block_bytes_at(offset, needed, want, data);
}

std::size_t FileWindow::mapped_bytes_at(std::uint64_t offset, std::uint64_t needed,
                                        std::uint64_t want, const std::uint8_t*& data) {
  std::uint64_t valid_end = map_offset_ + map_valid_;
  const bool inside = offset >= map_offset_ && offset < valid_end;
  if (!inside || (valid_end - offset < needed && !(end_known_ && valid_end == file_end_))) {
    if (!remap(offset, needed)) return block_bytes_at(offset, needed, want, data);
    valid_end = map_offset_ + map_valid_;
  }
  from_map_ = true;
  if (offset >= valid_end) return 0;
  data = mapping_->data() + (offset - map_offset_);
  return static_cast<std::size_t>(std::min<std::uint64_t>(want, valid_end - offset));
}

bool FileWindow::remap(std::uint64_t offset, std::uint64_t needed) {
  if (!mapping_) mapping_ = std::make_unique<MappedWindow>();
  // The file shrank under the last window: this pass is made again by pread.
  if (report_lost_page()) {
    mapped_ = false;
    return false;
  }
  // Small pages: the rest is copied out, which costs less than mapping them.
  if (file_.cache_pages() == BitmapFile::CachePages::small) {
    mapped_ = false;
    return false;
  }
  map_offset_ = 0;
  map_valid_ = 0;
  struct stat info {};
  if (::fstat(file_.descriptor(), &info) != 0 || info.st_size < 0) {
    file_.stop_mapping(false);
    mapped_ = false;
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (offset >= size) {
    // Nothing there: the file ends at or before `offset`, as a read would find.
    end_known_ = true;
    file_end_ = offset;
    map_offset_ = offset;
    return true;
  }
  const std::uint64_t page = MappedWindow::page_bytes();
  const std::uint64_t span = kMapBlocks * block_bytes_;
  // Windows of whole huge pages, where they are large enough to hold some:
  // a large folio of the file then maps at one fault, as one page-table
  // entry, and costs one entry of the processor's page-table cache.
  const std::uint64_t huge = MappedWindow::huge_page_bytes();
  const std::uint64_t align = span >= 2 * huge ? huge : page;
  const std::uint64_t start = offset & ~(align - 1);
  const std::uint64_t reach = std::max(offset + needed, start + span);
  const std::uint64_t end =
      std::min((reach + align - 1) & ~(align - 1), (size + page - 1) & ~(page - 1));
  if (!mapping_->map(file_.descriptor(), start, static_cast<std::size_t>(end - start))) {
    file_.stop_mapping(false);
    mapped_ = false;
    return false;
  }
  map_offset_ = start;
  map_valid_ = std::min(end, size) - start;
  if (size <= end) {
    end_known_ = true;
    file_end_ = size;
  }
  return true;
}

bool FileWindow::report_lost_page() {
  // A page wholly past the file's new end faults, and the guard marks the
  // window; the bytes after the new end in the page that holds it read as
  // zeros without a fault, which only the file's size tells.
  bool lost = mapping_->take_lost_page();
  if (!lost && map_valid_ > 0) {
    struct stat info {};
    lost = ::fstat(file_.descriptor(), &info) == 0 &&
           static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)) < map_offset_ + map_valid_;
  }
  mapping_->unmap();
  map_valid_ = 0;
  if (lost) file_.stop_mapping(true);
  return lost;
}

std::size_t FileWindow::block_bytes_at(std::uint64_t offset, std::uint64_t needed,
                                       std::uint64_t want, const std::uint8_t*& data) {
  if (!block_) block_ = std::make_unique_for_overwrite<std::uint8_t[]>(block_bytes_);
  std::uint64_t block_end = block_offset_ + block_length_;
  const bool inside = offset >= block_offset_ && offset < block_end;
  if (!inside || (block_end - offset < needed && !(end_known_ && block_end == file_end_))) {
    // Keep what the block already holds from `offset` on, and read the rest:
    // a whole block, or for a sparse reader just the bytes asked for.
    const std::size_t capacity = sparse_ ? static_cast<std::size_t>(needed) : block_bytes_;
    std::size_t kept = 0;
    if (inside) {
      kept = static_cast<std::size_t>(block_end - offset);
      std::memmove(block_.get(), block_.get() + (offset - block_offset_), kept);
    }
    const std::size_t got = file_.read_at(offset + kept, block_.get() + kept, capacity - kept);
    block_offset_ = offset;
    block_length_ = kept + got;
    if (kept + got < capacity) {
      end_known_ = true;
      file_end_ = offset + block_length_;
    }
    block_end = block_offset_ + block_length_;
  }
  from_map_ = false;
  data = block_.get() + (offset - block_offset_);
  return static_cast<std::size_t>(std::min<std::uint64_t>(want, block_end - offset));
}

}  // namespace lumeter
