// Buffered text output with the number conversions of the reports. Text is
// collected in a large buffer and handed to its target in big writes.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace lumeter {

// A file descriptor as the target of a TextOut.
struct FdTarget {
  int fd;
  // Whether each write is a report step (see signal_cleanup.h): a write
  // that grows a file which a signal's clean-up cuts back.
  bool report_steps = false;
  // A table that grows as the run goes on: text is handed over only up to
  // its last line end, each write a report step, and once it has landed a
  // signal's clean-up cuts the file back to there, through cleanup slot
  // `lines_slot` (-1: not so). The file holds `lines_at` bytes before the
  // first write.
  int lines_slot = -1;
  long long lines_at = 0;
};

class TextOut {
 public:
  // With no target the text is kept in memory (see text()). The buffer is
  // allocated at the first text, so making one never fails.
  explicit TextOut(std::FILE* target = nullptr) : target_(target) {}
  explicit TextOut(FdTarget target)
      : fd_(target.fd),
        report_steps_(target.report_steps || target.lines_slot >= 0),
        lines_slot_(target.lines_slot),
        lines_at_(target.lines_at) {}

  TextOut(TextOut&& other) noexcept { *this = std::move(other); }
  TextOut& operator=(TextOut&& other) noexcept {
    target_ = std::exchange(other.target_, nullptr);
    fd_ = std::exchange(other.fd_, -1);
    report_steps_ = std::exchange(other.report_steps_, false);
    lines_slot_ = std::exchange(other.lines_slot_, -1);
    lines_at_ = std::exchange(other.lines_at_, 0);
    buffer_ = std::move(other.buffer_);
    length_ = std::exchange(other.length_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    error_ = std::exchange(other.error_, 0);
    return *this;
  }

  void put(std::string_view text) {
    char* p = reserve(text.size());
    if (!text.empty()) std::char_traits<char>::copy(p, text.data(), text.size());
    length_ += text.size();
  }
  void put(char c) {
    *reserve(1) = c;
    ++length_;
  }

  // printf's "%d", right-aligned in `width` characters ("%15d").
  void put_int(std::int64_t value, int width = 0);
  // printf's "%g", left-aligned and blank-filled to `width` ("%-10g").
  void put_g(double value, int width = 0);

  // Hands the buffered text to the target; no-op for in-memory text. A
  // target of whole lines keeps a last line without its end.
  void flush();
  // Hands over all of the text, a part line too.
  void flush_all();
  // Puts `text` after the text so far, handed to the target at once rather
  // than copied into the buffer: a large block made elsewhere.
  void put_through(std::string_view text);
  // Flushes, then has the stream's own buffer written out too.
  void flush_through();
  // False once any write to the target failed.
  bool ok() const { return error_ == 0; }
  // The errno of the first failed write, 0 while none has failed.
  int error() const { return error_; }
  // Counts as a failed write (text that could not even be made, say).
  void fail(int error) {
    if (error_ == 0) error_ = error;
  }
  // Forgets the text not yet handed to the target.
  void discard() { length_ = 0; }
  std::FILE* target() const { return target_; }

  // Removes and returns what was put after the last line end: the prompt a
  // line editor shows itself.
  std::string take_unfinished_line();

  // The text so far, for in-memory output.
  std::string_view text() const { return {buffer_.get(), length_}; }

  // Room for `count` more characters at the end of the buffer; commit()
  // then adds the first `used` of them to the text.
  char* reserve(std::size_t count) {
    if (capacity_ - length_ < count) make_room(count);
    return buffer_.get() + length_;
  }
  void commit(std::size_t used) { length_ += used; }

 private:
  void make_room(std::size_t count);
  // Writes the first `size` bytes of the buffer, and moves the rest to its start.
  void hand_over(std::size_t size);

  // Reports repeat the same few values (a pixel matrix holds at most some
  // hundreds of distinct intensities), so the text of each %g value is kept
  // in a small direct-mapped table keyed by the value's bits.
  struct RecentG {
    std::uint64_t bits = 0;
    char text[24] = {};
    std::uint8_t length = 0;  // 0: empty slot
  };
  static constexpr std::size_t kRecentSlots = 4096;
  std::unique_ptr<RecentG[]> recent_g_;

  std::FILE* target_ = nullptr;
  int fd_ = -1;
  bool report_steps_ = false;
  int lines_slot_ = -1;
  long long lines_at_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
  int error_ = 0;
};

// The text of every small integer, as pixel intensities are: -1024 to 1023,
// made once. Each text has 8 bytes of room, the first `length` of them its
// digits, so that it is copied in one move of constant size.
struct SmallIntegers {
  static constexpr int kLow = -1024;
  static constexpr int kCount = 2048;
  struct Text {
    char digits[8];
    std::uint8_t length;
  };
  Text texts[kCount];

  SmallIntegers() {
    for (int i = 0; i < kCount; ++i) {
      char* end = std::to_chars(texts[i].digits, texts[i].digits + 8, kLow + i).ptr;
      texts[i].length = static_cast<std::uint8_t>(end - texts[i].digits);
    }
  }
  static bool holds(std::int64_t value) { return value >= kLow && value < kLow + kCount; }
  const Text& of(std::int64_t value) const { return texts[value - kLow]; }
};
extern const SmallIntegers small_integers;

// Hands what `out` holds to its target and, when that is standard output,
// closes it. When anything written there was lost, says so once on standard
// error ("lumeter: write error on standard output: REASON") and returns
// false.
bool close_standard_output(TextOut& out);

// printf's "%g" (six significant digits) of `value` at `out`, which must have
// room for 16 characters; returns the end.
char* format_g(char* out, double value);

// A double as the tables write it: the shortest form that reads back as the
// same double, "nan" for any NaN, "inf" and "-inf", at `out`, which must
// have room for 24 characters; returns the end.
char* format_shortest(char* out, double value);

}  // namespace lumeter
