#include "bmp/bitmap_file.h"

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
  // When fstat fails, the descriptor is treated as a stream, which needs no size and no reading by
  // offset.
  bool seekable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (seekable) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return BitmapFile(fd, seekable);
}

// A file in memory: `head`, then `pattern` repeated, `size` bytes in all.
struct BitmapFile::Memory {
  std::string head;
  std::string pattern;
  std::uint64_t size = 0;
};

BitmapFile BitmapFile::from_bytes(std::string bytes) {
  // The size is taken first because the next statement moves the bytes away.
  const std::uint64_t size = bytes.size();
  return BitmapFile(std::make_unique<const Memory>(Memory{std::move(bytes), {}, size}));
}

BitmapFile BitmapFile::repeating(std::string head, std::string pattern, std::uint64_t size) {
  // With no pattern the size may not exceed the head: read_memory_at then finishes within the head
  // and never divides by a period of zero.
  if (pattern.empty()) size = std::min<std::uint64_t>(size, head.size());
  return BitmapFile(
      std::make_unique<const Memory>(Memory{std::move(head), std::move(pattern), size}));
}

BitmapFile::BitmapFile(int fd, bool seekable) : fd_(fd), seekable_(seekable) {}

BitmapFile::BitmapFile(std::unique_ptr<const Memory> memory) : memory_(std::move(memory)) {}

// The source is left with descriptor -1, so its destructor does not close the one handed over.
BitmapFile::BitmapFile(BitmapFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      memory_(std::move(other.memory_)),
      seekable_(other.seekable_),
      stream_position_(other.stream_position_),
      stream_head_(std::move(other.stream_head_)),
      kept_head_bytes_(other.kept_head_bytes_),
      stream_ended_(other.stream_ended_),
      mappable_(other.mappable_),
      copied_(other.copied_),
      lost_page_(other.lost_page_),
      cache_pages_(other.cache_pages_),
      pass_version_(other.pass_version_),
      passes_again_(other.passes_again_),
      changed_while_read_(other.changed_while_read_) {}

BitmapFile& BitmapFile::operator=(BitmapFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before it is overwritten, or it would leak; the
    // self-assignment test keeps this from closing the very one to be kept.
    close_fd();
    fd_ = std::exchange(other.fd_, -1);
    memory_ = std::move(other.memory_);
    seekable_ = other.seekable_;
    stream_position_ = other.stream_position_;
    stream_head_ = std::move(other.stream_head_);
    kept_head_bytes_ = other.kept_head_bytes_;
    stream_ended_ = other.stream_ended_;
    mappable_ = other.mappable_;
    copied_ = other.copied_;
    lost_page_ = other.lost_page_;
    cache_pages_ = other.cache_pages_;
    pass_version_ = other.pass_version_;
    passes_again_ = other.passes_again_;
    changed_while_read_ = other.changed_while_read_;
  }
  return *this;
}

BitmapFile::~BitmapFile() { close_fd(); }

void BitmapFile::stop_mapping(bool lost_page) {
  mappable_ = false;
  // A lost page stays recorded until take_lost_page collects it, even if a later call passes
  // false.
  lost_page_ = lost_page_ || lost_page;
}

std::optional<BitmapFile::Version> BitmapFile::version() const {
  struct stat info {};
  if (memory_ || !seekable_ || fd_ < 0 || ::fstat(fd_, &info) != 0) return std::nullopt;
  return Version{info.st_size, info.st_ctim.tv_sec, info.st_ctim.tv_nsec, info.st_mtim.tv_sec,
                 info.st_mtim.tv_nsec};
}

std::optional<std::uint64_t> BitmapFile::known_size() const {
  if (memory_) return memory_->size;
  if (!seekable_)
    return stream_ended_ ? std::optional<std::uint64_t>(stream_position_) : std::nullopt;
  // The size of the version the passes read, not of one the file may have
  // become since: what is missing is what they found missing.
  const std::optional<Version> read = pass_version_ ? pass_version_ : version();
  if (!read) return std::nullopt;
  return static_cast<std::uint64_t>(read->size);
}

void BitmapFile::begin_passes() {
  pass_version_ = version();
  passes_again_ = 0;
  changed_while_read_ = false;
}

// For pipes and files in memory both versions are nullopt and compare equal, so one pass is enough
// unless a page was lost. With kMostPassesAgain at 3, a reading takes at most four passes.
bool BitmapFile::pass_again() {
  const bool lost = take_lost_page();
  // The version after this pass is the one the next pass starts from: a
  // change in between shows after that pass.
  std::optional<Version> now = version();
  const bool changed = now != pass_version_;
  if (!lost && !changed) return false;
  if (passes_again_ == kMostPassesAgain) {
    changed_while_read_ = true;
    return false;
  }
  ++passes_again_;
  pass_version_ = std::move(now);
  return true;
}

void BitmapFile::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::size_t BitmapFile::read_at(std::uint64_t offset, std::uint8_t* destination,
                                std::size_t length) {
  if (memory_) return read_memory_at(offset, destination, length);
  if (!seekable_) return read_stream_at(offset, destination, length);
  std::size_t done = 0;
  while (done < length) {
    // pread may deliver fewer bytes than asked, so the loop goes on from what has arrived until
    // the length is met or nothing more comes.
    ssize_t got =
        ::pread(fd_, destination + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // End of file; a read error ends the readable part of the file just the same.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t BitmapFile::read_memory_at(std::uint64_t offset, std::uint8_t* destination,
                                       std::size_t length) {
  const Memory& file = *memory_;
  if (offset >= file.size) return 0;
  // The subtraction cannot wrap, since offsets at or past the size have already returned.
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(length, file.size - offset));
  std::size_t done = 0;
  if (offset < file.head.size()) {
    done = std::min<std::size_t>(count, static_cast<std::size_t>(file.head.size() - offset));
    std::memcpy(destination, file.head.data() + offset, done);
  }
  if (done == count) return count;
  // The rest lies in the repeated pattern: one period from where the read
  // stands in it, then copies of what is already filled in. Those copies
  // double each time and always start a whole number of periods in, so they
  // stay in step with the pattern.
  std::uint8_t* const tail = destination + done;
  const std::size_t wanted = count - done;
  const std::size_t period = file.pattern.size();
  // With a head of 54 bytes and a pattern of 10, a read of 35 bytes at offset 60 has phase 6: 4
  // bytes come from the pattern's end, 6 from its start, then copies of 10 and 15 bytes complete
  // the 35.
  const auto phase = static_cast<std::size_t>((offset + done - file.head.size()) % period);
  std::size_t filled = std::min(wanted, period - phase);
  std::memcpy(tail, file.pattern.data() + phase, filled);
  const std::size_t wrapped = std::min(wanted - filled, phase);
  std::memcpy(tail + filled, file.pattern.data(), wrapped);
  filled += wrapped;
  while (filled < wanted) {
    const std::size_t step = std::min(filled, wanted - filled);
    std::memcpy(tail + filled, tail, step);
    filled += step;
  }
  return count;
}

std::size_t BitmapFile::read_stream_at(std::uint64_t offset, std::uint8_t* destination,
                                       std::size_t length) {
  // The stream's first bytes are kept: what its headers and tables hold can
  // be read again, in any order.
  std::size_t done = 0;
  // Kept bytes can be followed by fresh ones only if they reach to where the stream stands. With
  // 4096 bytes kept and the stream at 4096, a read of 200 at offset 4000 takes 96 from the head
  // and 104 from the stream.
  if (offset < stream_position_ && offset < stream_head_.size()) {
    done = std::min<std::size_t>(length, stream_head_.size() - static_cast<std::size_t>(offset));
    std::memcpy(destination, stream_head_.data() + offset, done);
    if (done == length || offset + done != stream_position_) return done;
    return done + read_stream(destination + done, length - done);
  }
  // The bytes before `offset` are read and dropped.
  std::uint8_t dropped[16 << 10];
  while (stream_position_ < offset && !stream_ended_) {
    const std::size_t step = static_cast<std::size_t>(
        std::min<std::uint64_t>(sizeof dropped, offset - stream_position_));
    read_stream(dropped, step);
  }
  // Either the stream ended before the offset, or the offset lies behind its position and outside
  // the kept head; neither can be served.
  if (stream_position_ != offset) return 0;
  return read_stream(destination, length);
}

std::size_t BitmapFile::read_stream(std::uint8_t* destination, std::size_t length) {
  std::size_t done = 0;
  while (done < length && !stream_ended_) {
    const ssize_t got = ::read(fd_, destination + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    // An error counts as the end, and the flag stops later calls from reading the descriptor
    // again.
    if (got <= 0) {
      stream_ended_ = true;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  // This must come before the position advances, as it needs the offset where these bytes began.
  // At position 4000 with a limit of 4096, a read of 300 bytes adds its first 96 to the head.
  if (stream_position_ < kept_head_bytes_) {
    const auto kept = static_cast<std::size_t>(
        std::min<std::uint64_t>(done, kept_head_bytes_ - stream_position_));
    stream_head_.insert(stream_head_.end(), destination, destination + kept);
  }
  stream_position_ += done;
  return done;
}

}  // namespace lumeter
