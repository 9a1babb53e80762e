#include "report/text_out.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "sys/signal_cleanup.h"

namespace lumeter {
namespace {

// Big enough that a report goes out in few writes, small enough to stay cheap.
constexpr std::size_t kFlushBytes = std::size_t{1} << 20;

// Writes all of text to fd; the errno of a failed write, else 0.
int write_all(int fd, const char* p, std::size_t left, bool report_steps) {
  while (left > 0) {
    std::optional<ReportStep> step;
    if (report_steps) step.emplace();
    const ssize_t wrote = ::write(fd, p, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return wrote < 0 ? errno : EIO;
    p += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  return 0;
}

}  // namespace

// The thread that writes a buffer while the TextOut fills the other. It
// holds the buffer it writes, and between writes the spare one.
struct TextOut::Writer {
  int fd = -1;
  bool report_steps = false;
  std::mutex mutex;
  std::condition_variable signal;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  std::size_t length = 0;
  bool busy = false;
  bool stop = false;
  int error = 0;
  std::thread thread;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      signal.wait(lock, [this] { return busy || stop; });
      if (!busy) return;
      const char* text = buffer.get();
      const std::size_t size = length;
      lock.unlock();
      const int failed = write_all(fd, text, size, report_steps);
      lock.lock();
      if (failed != 0 && error == 0) error = failed;
      busy = false;
      signal.notify_all();
    }
  }
};

TextOut::TextOut(std::FILE* target) noexcept : target_(target) {}

TextOut::TextOut(FdTarget target) noexcept
    : fd_(target.fd), report_steps_(target.report_steps), overlapped_(target.overlapped) {}

TextOut::TextOut(TextOut&& other) noexcept { *this = std::move(other); }

TextOut& TextOut::operator=(TextOut&& other) noexcept {
  stop_writer();
  target_ = std::exchange(other.target_, nullptr);
  fd_ = std::exchange(other.fd_, -1);
  report_steps_ = std::exchange(other.report_steps_, false);
  overlapped_ = std::exchange(other.overlapped_, false);
  handed_ = std::exchange(other.handed_, 0);
  writer_ = std::move(other.writer_);
  buffer_ = std::move(other.buffer_);
  length_ = std::exchange(other.length_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  error_ = std::exchange(other.error_, 0);
  return *this;
}

TextOut::~TextOut() { stop_writer(); }

void TextOut::make_room(std::size_t count) {
  if (target_ != nullptr || fd_ >= 0) {
    hand_over();
    if (capacity_ >= count) return;
  }
  std::size_t capacity = capacity_ != 0 ? capacity_ : kFlushBytes;
  while (capacity - length_ < count) capacity *= 2;
  std::unique_ptr<char[]> bigger(new char[capacity]);
  if (length_ != 0) std::memcpy(bigger.get(), buffer_.get(), length_);
  buffer_ = std::move(bigger);
  capacity_ = capacity;
}

void TextOut::start_writer() {
  try {
    auto writer = std::make_unique<Writer>();
    writer->fd = fd_;
    writer->report_steps = report_steps_;
    writer->buffer.reset(new char[capacity_]);
    writer->capacity = capacity_;
    // The signals that end the run stay with the thread that takes them.
    const SignalsBlocked blocked;
    Writer* const w = writer.get();
    writer->thread = std::thread([w] { w->run(); });
    writer_ = std::move(writer);
  } catch (const std::exception&) {
    // No thread or no room for a second buffer: written here, as a short
    // text is.
    overlapped_ = false;
  }
}

void TextOut::hand_over() {
  if (length_ == 0) return;
  if (target_ != nullptr) {
    errno = 0;
    if (std::fwrite(buffer_.get(), 1, length_, target_) != length_) fail(errno != 0 ? errno : EIO);
  } else if (fd_ >= 0) {
    if (overlapped_ && !writer_ && handed_ > 0) start_writer();
    ++handed_;
    if (!writer_) {
      if (const int failed = write_all(fd_, buffer_.get(), length_, report_steps_)) fail(failed);
    } else {
      std::unique_lock lock(writer_->mutex);
      writer_->signal.wait(lock, [this] { return !writer_->busy; });
      if (writer_->error != 0) fail(writer_->error);
      std::swap(buffer_, writer_->buffer);
      std::swap(capacity_, writer_->capacity);
      writer_->length = length_;
      writer_->busy = true;
      writer_->signal.notify_all();
    }
  } else {
    return;
  }
  length_ = 0;
}

void TextOut::drain() noexcept {
  if (!writer_) return;
  std::unique_lock lock(writer_->mutex);
  writer_->signal.wait(lock, [this] { return !writer_->busy; });
  if (writer_->error != 0) fail(writer_->error);
}

void TextOut::stop_writer() noexcept {
  if (!writer_) return;
  drain();
  {
    const std::lock_guard lock(writer_->mutex);
    writer_->stop = true;
  }
  writer_->signal.notify_all();
  writer_->thread.join();
  writer_.reset();
}

void TextOut::flush() {
  hand_over();
  drain();
}

void TextOut::put_through(std::string_view text) {
  if (fd_ < 0) {
    put(text);
    return;
  }
  flush();
  ++handed_;
  if (const int failed = write_all(fd_, text.data(), text.size(), report_steps_)) fail(failed);
}

void TextOut::flush_through() {
  flush();
  if (target_ != nullptr && std::fflush(target_) != 0) fail(errno != 0 ? errno : EIO);
}

const SmallIntegers small_integers;

bool close_standard_output(TextOut& out) {
  out.flush_through();
  int error = out.error();
  if (out.target() == stdout && std::fclose(stdout) != 0 && error == 0) {
    error = errno != 0 ? errno : EIO;
  }
  if (error == 0) return true;
  std::fputs("lumeter: write error on standard output: ", stderr);
  std::fputs(std::strerror(error), stderr);
  std::fputs("\n", stderr);
  return false;
}

namespace {}  // namespace

std::string TextOut::take_unfinished_line() {
  std::size_t start = length_;
  while (start > 0 && buffer_[start - 1] != '\n') --start;
  std::string rest(buffer_.get() + start, length_ - start);
  length_ = start;
  return rest;
}

void TextOut::put_int(std::int64_t value, int width) {
  const std::size_t field = width > 0 ? static_cast<std::size_t>(width) : 0;
  if (SmallIntegers::holds(value) && field <= 16) {
    // Fixed-size copies over a blank-filled field compile to a few stores.
    const auto& entry = small_integers.of(value);
    const std::size_t size = entry.length;
    const std::size_t fill = size < field ? field - size : 0;
    char* p = reserve(24);
    std::memset(p, ' ', 16);
    std::memcpy(p + fill, entry.digits, 8);
    length_ += fill + size;
    return;
  }
  char digits[24];
  const std::size_t size =
      static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  const std::size_t fill = size < field ? field - size : 0;
  char* p = reserve(fill + size);
  std::memset(p, ' ', fill);
  std::memcpy(p + fill, digits, size);
  length_ += fill + size;
}

char* format_g(char* out, double value) {
  if (std::isnan(value)) {
    // glibc's printf shows the sign of a NaN; the default NaN of x86 is negative.
    const char* text = std::signbit(value) ? "-nan" : "nan";
    std::size_t size = std::strlen(text);
    std::memcpy(out, text, size);
    return out + size;
  }
  // to_chars' general format with a precision is printf's %g with that precision.
  return std::to_chars(out, out + 16, value, std::chars_format::general, 6).ptr;
}

void TextOut::put_g(double value, int width) {
  const std::size_t field = width > 0 ? static_cast<std::size_t>(width) : 0;
  if (!recent_g_) recent_g_.reset(new RecentG[kRecentSlots]);
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Two slots a set; a new value moves the set's other one out.
  RecentG* set = &recent_g_[((bits * 0x9E3779B97F4A7C15ull) >> 53) * 2];
  const RecentG* found = nullptr;
  if (set[0].length != 0 && set[0].bits == bits) {
    found = &set[0];
  } else if (set[1].length != 0 && set[1].bits == bits) {
    found = &set[1];
  } else {
    set[1] = set[0];
    set[0].bits = bits;
    set[0].length = static_cast<std::uint8_t>(format_g(set[0].text, value) - set[0].text);
    found = &set[0];
  }
  const RecentG& slot = *found;
  const std::size_t size = slot.length;
  const std::size_t written = std::max(field, size);
  if (field <= 16) {
    char* p = reserve(48);
    std::memcpy(p, slot.text, 24);
    std::memset(p + size, ' ', 16);
  } else {
    char* p = reserve(written);
    std::memcpy(p, slot.text, size);
    std::memset(p + size, ' ', written - size);
  }
  length_ += written;
}

}  // namespace lumeter
