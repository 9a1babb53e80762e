#include "report/text_out.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sys/error_text.h"
#include "sys/signal_cleanup.h"

namespace lumeter {
namespace {

// Big enough that a report goes out in few writes, small enough to stay cheap.
constexpr std::size_t kFlushBytes = std::size_t{1} << 20;

// Writes all of `size` bytes at `p` to `fd`; the errno of a failed write,
// else 0.
// With `lines_slot` 0 or more, each write's step also has a signal's
// clean-up cut the file back to the last line end written so far, the file
// holding `lines_at` bytes before.
int write_all(int fd, const char* p, std::size_t size, bool report_steps, int lines_slot = -1,
              long long lines_at = 0) {
  const char* const first = p;
  while (size > 0) {
    std::optional<ReportStep> step;
    if (report_steps) step.emplace();
    const ssize_t wrote = ::write(fd, p, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return wrote < 0 ? errno : EIO;
    p += wrote;
    size -= static_cast<std::size_t>(wrote);
    if (lines_slot >= 0) {
      const void* end = ::memrchr(first, '\n', static_cast<std::size_t>(p - first));
      if (end != nullptr) {
        const long long whole = static_cast<const char*>(end) + 1 - first;
        cleanup_truncates(lines_slot, fd, static_cast<off_t>(lines_at + whole));
      }
    }
  }
  return 0;
}

}  // namespace

void TextOut::make_room(std::size_t count) {
  if (target_ != nullptr || fd_ >= 0) {
    flush();
    if (capacity_ - length_ >= count) return;
  }
  std::size_t capacity = capacity_ != 0 ? capacity_ : kFlushBytes;
  while (capacity - length_ < count) capacity *= 2;
  std::unique_ptr<char[]> bigger(new char[capacity]);
  if (length_ != 0) std::memcpy(bigger.get(), buffer_.get(), length_);
  buffer_ = std::move(bigger);
  capacity_ = capacity;
}

void TextOut::flush() {
  if (length_ == 0) return;
  if (target_ != nullptr) {
    errno = 0;
    if (std::fwrite(buffer_.get(), 1, length_, target_) != length_) fail(errno != 0 ? errno : EIO);
  } else if (fd_ >= 0) {
    if (lines_slot_ >= 0) {
      const void* end = ::memrchr(buffer_.get(), '\n', length_);
      if (end != nullptr) hand_over(static_cast<const char*>(end) + 1 - buffer_.get());
      return;
    }
    if (const int error = write_all(fd_, buffer_.get(), length_, report_steps_)) fail(error);
  } else {
    return;
  }
  length_ = 0;
}

void TextOut::flush_all() {
  flush();
  if (lines_slot_ >= 0 && length_ != 0) hand_over(length_);
}

void TextOut::hand_over(std::size_t size) {
  // After a failed write nothing more goes out: a line after a lost one
  // would join a part line into a record that was never written.
  if (error_ == 0) {
    if (const int error = write_all(fd_, buffer_.get(), size, true, lines_slot_, lines_at_)) {
      fail(error);
    } else {
      lines_at_ += static_cast<long long>(size);
    }
  }
  std::memmove(buffer_.get(), buffer_.get() + size, length_ - size);
  length_ -= size;
}

void TextOut::put_through(std::string_view text) {
  if (target_ == nullptr && fd_ < 0) {
    put(text);
    return;
  }
  // Earlier text must go out first, or the block would overtake it.
  flush();
  if (target_ != nullptr) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), target_) != text.size())
      fail(errno != 0 ? errno : EIO);
  } else if (const int error = write_all(fd_, text.data(), text.size(), report_steps_)) {
    fail(error);
  }
}

void TextOut::flush_through() {
  flush_all();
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
  std::fputs(error_text(error), stderr);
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
    // At most 15 blanks and 8 copied bytes, so 24 suffice. For -42 in width 5, fill is 2 and
    // length_ grows by 5; bytes copied beyond that are overwritten by the next text.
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

char* format_shortest(char* out, double value) {
  if (std::isnan(value)) {
    std::memcpy(out, "nan", 3);
    return out + 3;
  }
  return std::to_chars(out, out + 24, value).ptr;
}

void TextOut::put_g(double value, int width) {
  const std::size_t field = width > 0 ? static_cast<std::size_t>(width) : 0;
  if (!recent_g_) recent_g_.reset(new RecentG[kRecentSlots]);
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Two slots a set; a new value moves the set's other one out.
  RecentG* set = &recent_g_[((bits * 0x9E3779B97F4A7C15ull) >> 53) * 2];
  const RecentG* found = nullptr;
  // The length test matters for 0.0, whose bits are all zero like those of an empty slot.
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
    // The text has at most 13 characters ("-1.23457e+308"), so the 16 blanks after it end within
    // 48 bytes and cover any field up to 16.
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
