// Read-only access to a bitmap file by offset, in blocks. A byte the file does
// not have reads as -1, as far past the end as one asks. Pipes and devices,
// which cannot be read by offset, are read once from start to end: each read
// must start at or after the end of the one before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lumeter {

class BitmapFile {
 public:
  // Opens `name` for reading; nullopt when the file cannot be opened.
  static std::optional<BitmapFile> open(const std::string& name);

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
  explicit BitmapFile(int fd, bool seekable) : fd_(fd), seekable_(seekable) {}
  void close_fd();
  std::size_t read_stream_at(std::uint64_t offset, std::uint8_t* destination, std::size_t length);
  // Reads up to `length` bytes from the stream where it stands.
  std::size_t read_stream(std::uint8_t* destination, std::size_t length);

  int fd_ = -1;
  bool seekable_ = true;
  // Streams: the offset of the next byte to read, and whether it has ended.
  std::uint64_t stream_position_ = 0;
  bool stream_ended_ = false;
};

}  // namespace lumeter
