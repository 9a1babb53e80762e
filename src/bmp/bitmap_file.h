// Read-only access to a bitmap file by offset, in blocks. A byte the file does
// not have reads as -1, as far past the end as one asks. Pipes and devices,
// which cannot be read by offset, are read once from start to end: each read
// must start at or after the end of the one before, or within the first
// bytes a reader asked to keep (keep_head) for the headers they hold.
//
// A bitmap can also be held in memory instead of on disk, read by offset like
// a regular file: whole, or as a head followed by a pattern repeated up to a
// given size, which stands for pictures of millions of rows without holding
// their bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumeter {

class BitmapFile {
 public:
  // Opens `name` for reading; nullopt when the file cannot be opened.
  static std::optional<BitmapFile> open(const std::string& name);

  // A file whose content is `bytes`.
  static BitmapFile from_bytes(std::string bytes);

  // A file of `size` bytes: `head`, then `pattern` over and over (cut where
  // the size ends). Its bytes are made as they are read. An empty pattern
  // ends the file after the head, whatever the size.
  static BitmapFile repeating(std::string head, std::string pattern, std::uint64_t size);

  BitmapFile(BitmapFile&& other) noexcept;
  BitmapFile& operator=(BitmapFile&& other) noexcept;
  BitmapFile(const BitmapFile&) = delete;
  BitmapFile& operator=(const BitmapFile&) = delete;
  ~BitmapFile();

  // Copies up to `length` bytes from `offset` into `destination` and returns
  // how many the file holds there; everything after them lies past its end.
  std::size_t read_at(std::uint64_t offset, std::uint8_t* destination, std::size_t length);

  // False for pipes and devices, which are read front to back only once.
  bool seekable() const { return seekable_; }

  // From now on a pipe or device keeps its first `bytes` bytes as they are
  // read, to be read again in any order: a reader that must look at a
  // file's headers more than once, or hand them to a library, asks for it
  // before the first read, and may ask for more as long as it has read no
  // further than it asked before.
  void keep_head(std::uint64_t bytes = kStreamHeadBytes) {
    kept_head_bytes_ = std::max(kept_head_bytes_, bytes);
  }
  static constexpr std::uint64_t kStreamHeadBytes = 4096;

  // Whether a reader may map the file's pages (see MappedWindow): a regular
  // file on disk, as long as no mapping of it has failed or lost a page.
  bool mappable() const {
    return fd_ >= 0 && seekable_ && mappable_ && !copied_ && cache_pages_ != CachePages::small;
  }
  // A pass read in parts by copying says so: its readers copy, where they
  // would map the file alone. A later reading that would rather map (a few
  // bytes a row) says so again.
  void read_by_copying(bool copied) { copied_ = copied; }
  bool reads_by_copying() const { return copied_; }
  int descriptor() const { return fd_; }
  // Readers say so when the system refused a mapping (`lost_page` false),
  // or when a mapped page vanished because the file shrank: the file is read
  // by pread from then on.
  void stop_mapping(bool lost_page);
  // True, once, when a mapped page vanished since the last call: a pass
  // that read the file meanwhile read zeros where the file had ended.
  bool take_lost_page() { return std::exchange(lost_page_, false); }

  // Whether the last read_whole of this file gave up on it: the file changed
  // under every one of its passes, and what they yielded is what the last
  // one read, of no one version of the file.
  bool changed_while_read() const { return changed_while_read_; }

  // What tells one version of a file on disk from another without reading
  // it: its size and its times of last change and modification, to the
  // nanosecond that fstat gives.
  struct Version {
    std::int64_t size = 0;
    std::int64_t changed_seconds = 0;
    std::int64_t changed_nanoseconds = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    bool operator==(const Version&) const = default;
  };
  // The version of the file as it stands; nullopt for a file that no one
  // changes under a reader or that cannot be read again: in memory, or a
  // pipe or device.
  std::optional<Version> version() const;

  // The file's size where it is known without reading further: on disk as
  // fstat gave it for the version its passes read (as it is now, before any
  // pass), in memory; a pipe or device's once it has ended, where it did
  // (nullopt before).
  std::optional<std::uint64_t> known_size() const;

  // read_whole's books, for one read_whole at a time: begin_passes before
  // the first pass, and after each pass pass_again, which says whether the
  // pass is to be made again. It is while the file changed under the pass,
  // or a mapped page of it vanished, up to kMostPassesAgain times; after
  // the last of them the file is marked changed_while_read.
  static constexpr int kMostPassesAgain = 3;
  void begin_passes();
  bool pass_again();

  // How the page cache holds the file, as far as reading it through a
  // mapping has shown: in small pages, each mapped at a fault of its own or
  // a few at a time, which costs more than copying them out with pread; or
  // in large folios, which map at a fault each and cost nothing to copy.
  enum class CachePages { unknown, small, large };
  CachePages cache_pages() const { return cache_pages_; }
  // Readers say what they found; a file found in small pages is read by
  // pread from then on.
  void found_cache_pages(CachePages pages) { cache_pages_ = pages; }

 private:
  struct Memory;

  explicit BitmapFile(int fd, bool seekable);
  explicit BitmapFile(std::unique_ptr<const Memory> memory);
  void close_fd();
  std::size_t read_memory_at(std::uint64_t offset, std::uint8_t* destination, std::size_t length);
  std::size_t read_stream_at(std::uint64_t offset, std::uint8_t* destination, std::size_t length);
  // Reads up to `length` bytes from the stream where it stands.
  std::size_t read_stream(std::uint8_t* destination, std::size_t length);

  int fd_ = -1;
  // Set for a file held in memory, which has no descriptor.
  std::unique_ptr<const Memory> memory_;
  bool seekable_ = true;
  // Streams: the offset of the next byte to read, and whether it has ended;
  // the first bytes read, up to kept_head_bytes_, which can be read again.
  std::uint64_t stream_position_ = 0;
  std::vector<std::uint8_t> stream_head_;
  std::uint64_t kept_head_bytes_ = 0;
  bool stream_ended_ = false;
  bool mappable_ = true;
  bool copied_ = false;
  bool lost_page_ = false;
  CachePages cache_pages_ = CachePages::unknown;
  // read_whole's books: the version at the start of the pass under way,
  // the passes made again so far, and whether the last read_whole gave up.
  std::optional<Version> pass_version_;
  int passes_again_ = 0;
  bool changed_while_read_ = false;
};

// Runs `pass`, a reading of `file` from the start that sets all it yields,
// and returns what it yields. A pass under which the file changed (its size
// or its times, see BitmapFile::Version) is made again from the start, as is
// one that saw a mapped page vanish (then by pread, which reads the bytes
// past the file's new end as missing): up to three times, after which the
// last pass's yield is returned and the file is marked changed_while_read.
// That costs a call of fstat before the first pass and one after each, and
// none for pipes and files in memory, which are read once.
template <class Pass>
auto read_whole(BitmapFile& file, Pass pass) -> decltype(pass()) {
  file.begin_passes();
  if constexpr (std::is_void_v<decltype(pass())>) {
    do {
      pass();
    } while (file.pass_again());
  } else {
    for (;;) {
      auto result = pass();
      if (!file.pass_again()) return result;
    }
  }
}

}  // namespace lumeter
