// Read-only access to a bitmap file by offset, in blocks. A byte the file does
// not have reads as -1, as far past the end as one asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

 private:
  explicit BitmapFile(int fd, bool seekable) : fd_(fd), seekable_(seekable) {}
  void close_fd();
  // Pipes and devices cannot be read by offset: what has been read is kept.
  bool fill_stream_to(std::uint64_t end);

  int fd_ = -1;
  bool seekable_ = true;
  std::vector<std::uint8_t> streamed_;
  bool stream_ended_ = false;
};

}  // namespace lumeter
