/*
 * Opens a file by name and serves reads by offset in one of two ways, chosen at opening. Regular
 * files go through pread, which uses no file position, so offsets may come in any order. Other
 * descriptors are read forward, and the position and end flag carried between calls make each
 * result depend on earlier reads.
 */
#include "bitmap/bitmap_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace lumeter {

std::optional<BitmapFile> BitmapFile::open(const std::string& name) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // A failed fstat also selects the stream path, which needs only plain read.
  bool seekable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (seekable) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return BitmapFile(fd, seekable);
}

BitmapFile::BitmapFile(BitmapFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      seekable_(other.seekable_),
      stream_position_(other.stream_position_),
      stream_ended_(other.stream_ended_) {}

BitmapFile& BitmapFile::operator=(BitmapFile&& other) noexcept {
  if (this != &other) {
    close_fd();
    fd_ = std::exchange(other.fd_, -1);
    seekable_ = other.seekable_;
    stream_position_ = other.stream_position_;
    stream_ended_ = other.stream_ended_;
  }
  return *this;
}

BitmapFile::~BitmapFile() { close_fd(); }

void BitmapFile::close_fd() {
  // A moved-from object holds -1, so its destructor closes nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::size_t BitmapFile::read_at(std::uint64_t offset, std::uint8_t* destination,
                                std::size_t length) {
  if (!seekable_) return read_stream_at(offset, destination, length);
  std::size_t done = 0;
  // pread may return fewer bytes than asked before the end, so a short count just continues the
  // loop.
  while (done < length) {
    ssize_t got =
        ::pread(fd_, destination + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // End of file; a read error ends the readable part of the file just the same.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t BitmapFile::read_stream_at(std::uint64_t offset, std::uint8_t* destination,
                                       std::size_t length) {
  // The bytes before `offset` are read and dropped; nothing is kept.
  std::uint8_t dropped[16 << 10];
  while (stream_position_ < offset && !stream_ended_) {
    // From position 0 to offset 40000, full reads take 16384, 16384 and 7232 bytes, stopping
    // exactly at the offset.
    const std::size_t step = static_cast<std::size_t>(
        std::min<std::uint64_t>(sizeof dropped, offset - stream_position_));
    read_stream(dropped, step);
  }
  // They differ when the stream ended before the offset, or when the offset lies behind bytes
  // already consumed.
  if (stream_position_ != offset) return 0;
  return read_stream(destination, length);
}

std::size_t BitmapFile::read_stream(std::uint8_t* destination, std::size_t length) {
  std::size_t done = 0;
  while (done < length && !stream_ended_) {
    const ssize_t got = ::read(fd_, destination + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // The flag stays set, so later calls return 0 without reading again.
      stream_ended_ = true;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  stream_position_ += done;
  return done;
}

}  // namespace lumeter
