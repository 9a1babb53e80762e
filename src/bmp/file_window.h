// The bytes of a bitmap file from a given offset on, for a reader that goes
// through the file front to back a block at a time: copied into a block of
// its own, or, for a regular file on disk of two windows and more, seen in
// place through a mapping of a page-aligned window of the file, which saves
// the copy out of the page cache. A pass that finds the file in small pages
// goes on by copying, as mapping them costs more than the copy. Either way a
// byte past the end of the file is not there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bmp/bitmap_file.h"
#include "bmp/mapped_window.h"

namespace lumeter {

class FileWindow {
 public:
  // Reads `block_bytes` at a time. A `sparse` reader, which takes a little
  // of each long row, reads just the bytes it asks for, with a read call a
  // range: that costs less than copying the rest, and less than mapping it
  // unless the file is known to sit in large folios, when it maps.
  // A reader of a picture of `extent` bytes within a larger file (a frame
  // of a stream) maps it only when the picture would be mapped as a file
  // of its own: mapping and judging the whole file for a small frame costs
  // far more than reading the frame.
  FileWindow(BitmapFile& file, std::size_t block_bytes, bool sparse,
             std::uint64_t extent = UINT64_MAX);
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;
  ~FileWindow();

  // Makes the bytes from `offset` on available at `data` and returns how
  // many are: up to `want`, and at least min(want, block_bytes) unless the
  // file ends sooner. They stay valid until the next call. What a block
  // holds from `offset` on is kept, so that a pipe is read once.
  std::size_t bytes_at(std::uint64_t offset, std::uint64_t want, const std::uint8_t*& data);

  // How many bytes from `offset` on the last call made available (0 when
  // `offset` lies outside them), with no reading.
  std::uint64_t at_hand(std::uint64_t offset) const {
    const std::uint64_t begin = from_map_ ? map_offset_ : block_offset_;
    const std::uint64_t end = from_map_ ? map_offset_ + map_valid_ : block_offset_ + block_length_;
    return offset >= begin && offset < end ? end - offset : 0;
  }

  // Whether `offset` lies past the end of the file, as far as reading has
  // found it.
  bool past_end(std::uint64_t offset) const { return end_known_ && offset >= file_end_; }

  // A mapped window spans this many blocks (8 MiB for 1 MiB blocks): fewer
  // mappings made and let go, for a few more pages resident at a time.
  static constexpr std::size_t kMapBlocks = 8;

  // Whether a window of `window_bytes` that took `faults` page faults to
  // read lies in small pages. The kernel maps the pages of a file around a
  // fault as far as a folio reaches, at most 64 KiB of small pages by
  // default: one fault per 64 KiB in small pages, one per 256 KiB to 2 MiB
  // in the large folios that read-ahead makes.
  static bool small_pages(std::uint64_t faults, std::uint64_t window_bytes) {
    return faults * kFaultBytesAtMost > window_bytes;
  }
  static constexpr std::uint64_t kFaultBytesAtMost = std::uint64_t{128} << 10;
  static constexpr std::uint64_t kJudgedWindowBytes = std::uint64_t{2} << 20;

  // Judges how the page cache holds `file`, unless that is known or the
  // file is not to be mapped by readers of `block_bytes` blocks: by the
  // faults of a probe, a mapped window of kJudgedWindowBytes read a byte a
  // page, past the first window. The first few MiB of a file are small
  // folios either way, as read-ahead starts small. A file too short for the
  // probe stays unknown and is mapped.
  static void judge_cache_pages(BitmapFile& file, std::size_t block_bytes);

  // Whether a reader of `file` in blocks of `block_bytes` that takes whole
  // rows maps it, as things stand.
  static bool maps(const BitmapFile& file, std::size_t block_bytes);

 private:
  std::size_t mapped_bytes_at(std::uint64_t offset, std::uint64_t needed, std::uint64_t want,
                              const std::uint8_t*& data);
  std::size_t block_bytes_at(std::uint64_t offset, std::uint64_t needed, std::uint64_t want,
                             const std::uint8_t*& data);
  // Maps a window holding [offset, offset + needed); false, with the file
  // read by pread from then on, when the system will not map it.
  bool remap(std::uint64_t offset, std::uint64_t needed);
  // Lets the mapping go, and tells the file when the file shrank under it
  // (a page vanished); true if it did.
  bool report_lost_page();

  BitmapFile& file_;
  std::size_t block_bytes_;
  bool sparse_;
  bool mapped_ = false;
  // Whether the last call's bytes came from the mapping or from the block.
  bool from_map_ = false;
  // The mapping: made on first use, in the reader's thread.
  std::unique_ptr<MappedWindow> mapping_;
  std::uint64_t map_offset_ = 0;
  // Bytes of the mapping that the file held when it was made.
  std::uint64_t map_valid_ = 0;
  // The block, made on first use.
  std::unique_ptr<std::uint8_t[]> block_;
  std::uint64_t block_offset_ = 0;
  std::size_t block_length_ = 0;
  bool end_known_ = false;
  std::uint64_t file_end_ = 0;
};

}  // namespace lumeter
