#include "report/text_out.h"

#include <cmath>
#include <cstring>

namespace lumeter {
namespace {

// Big enough that a report goes out in few writes, small enough to stay cheap.
constexpr std::size_t kFlushBytes = std::size_t{1} << 20;

}  // namespace

TextOut::TextOut(std::FILE* target) : target_(target) {
  capacity_ = kFlushBytes;
  buffer_.reset(new char[capacity_]);
}

void TextOut::make_room(std::size_t count) {
  if (target_ != nullptr) {
    flush();
    if (capacity_ >= count) return;
  }
  std::size_t capacity = capacity_;
  while (capacity - length_ < count) capacity *= 2;
  std::unique_ptr<char[]> bigger(new char[capacity]);
  std::memcpy(bigger.get(), buffer_.get(), length_);
  buffer_ = std::move(bigger);
  capacity_ = capacity;
}

void TextOut::flush() {
  if (target_ == nullptr || length_ == 0) return;
  if (std::fwrite(buffer_.get(), 1, length_, target_) != length_) ok_ = false;
  length_ = 0;
}

void TextOut::put_int(std::int64_t value, int width) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const std::size_t size = static_cast<std::size_t>(end - digits);
  const std::size_t fill = width > 0 && size < static_cast<std::size_t>(width) ? width - size : 0;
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
  const std::size_t room = width > 16 ? static_cast<std::size_t>(width) : 16;
  char* p = reserve(room);
  char* end = format_g(p, value);
  std::size_t size = static_cast<std::size_t>(end - p);
  if (size < static_cast<std::size_t>(width > 0 ? width : 0)) {
    std::memset(end, ' ', width - size);
    size = width;
  }
  length_ += size;
}

}  // namespace lumeter
