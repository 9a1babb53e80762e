// Read-only access to a bitmap file by offset, in blocks. A byte the file does
// not have reads as -1, as far past the end as one asks. Pipes and devices,
// which cannot be read by offset, are read once from start to end: each read
// must start at or after the end of the one before.
//
// A bitmap can also be held in memory instead of on disk, read by offset like
// a regular file: whole, or as a head followed by a pattern repeated up to a
// given size, which stands for pictures of millions of rows without holding
// their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
  // Streams: the offset of the next byte to read, and whether it has ended.
  std::uint64_t stream_position_ = 0;
  bool stream_ended_ = false;
};

}  // namespace lumeter
