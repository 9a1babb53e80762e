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
  bool seekable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (seekable) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return BitmapFile(fd, seekable);
}

BitmapFile::BitmapFile(BitmapFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      seekable_(other.seekable_),
      streamed_(std::move(other.streamed_)),
      stream_ended_(other.stream_ended_) {}

BitmapFile& BitmapFile::operator=(BitmapFile&& other) noexcept {
  if (this != &other) {
    close_fd();
    fd_ = std::exchange(other.fd_, -1);
    seekable_ = other.seekable_;
    streamed_ = std::move(other.streamed_);
    stream_ended_ = other.stream_ended_;
  }
  return *this;
}

BitmapFile::~BitmapFile() { close_fd(); }

void BitmapFile::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::size_t BitmapFile::read_at(std::uint64_t offset, std::uint8_t* destination,
                                std::size_t length) {
  if (!seekable_) {
    fill_stream_to(offset + length);
    if (offset >= streamed_.size()) return 0;
    std::size_t have = std::min<std::uint64_t>(length, streamed_.size() - offset);
    std::memcpy(destination, streamed_.data() + offset, have);
    return have;
  }
  std::size_t done = 0;
  while (done < length) {
    ssize_t got = ::pread(fd_, destination + done, length - done,
                          static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // End of file; a read error ends the readable part of the file just the same.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool BitmapFile::fill_stream_to(std::uint64_t end) {
  constexpr std::size_t kChunk = 1 << 20;
  while (!stream_ended_ && streamed_.size() < end) {
    std::size_t old = streamed_.size();
    streamed_.resize(old + kChunk);
    ssize_t got = ::read(fd_, streamed_.data() + old, kChunk);
    if (got < 0 && errno == EINTR) {
      streamed_.resize(old);
      continue;
    }
    streamed_.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got <= 0) stream_ended_ = true;
  }
  return streamed_.size() >= end;
}

}  // namespace lumeter
