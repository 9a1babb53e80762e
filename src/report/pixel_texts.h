// The text of every intensity a pixel matrix holds, made once and copied
// whole for each pixel: a matrix has at most some hundreds of distinct
// intensities (a 24-bit pixel is -3 to 765, 0 to 768 after the minimum shift),
// some hundred thousand for 16-bit samples, and its normalised values are a
// pure function of them and the divisor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "report/text_out.h"

namespace lumeter {

template <class Value>
class PixelTextsOf {
 public:
  // `make(scratch, v)` puts the text of intensity v into a TextOut; it is
  // called once for each v from the least to the greatest in `matrix`.
  template <class Make>
  PixelTextsOf(std::span<const Value> matrix, Make make) {
    if (matrix.empty()) return;
    Value low = matrix[0], high = matrix[0];
    for (const Value v : matrix) {
      low = v < low ? v : low;
      high = v > high ? v : high;
    }
    make_texts(low, high, make);
  }

  // The same for every v from `low` to `high`: a picture that is not held
  // whole, whose intensities can be anything its form holds.
  template <class Make>
  PixelTextsOf(Value low, Value high, Make make) {
    make_texts(low, high, make);
  }

  // Puts the text of `v`, an intensity of the matrix, without its first
  // `skip` characters (a separator that the first of a row goes without).
  void put(TextOut& out, Value v, std::size_t skip = 0) const {
    const std::size_t i = static_cast<std::size_t>(static_cast<std::int64_t>(v) - low_);
    const char* text = &texts_[i * room_ + skip];
    char* to = out.reserve(room_);
    if (room_ == 16 && skip == 0) {
      // The texts of most reports: a copy of constant size, two moves
      // rather than a call to memcpy.
      std::memcpy(to, text, 16);
    } else {
      std::memcpy(to, text, room_ - skip);
    }
    out.commit(lengths_[i] - skip);
  }

  // Puts a row of `count` intensities (at least one), the first without its
  // separator.
  void put_joined(TextOut& out, const Value* v, std::size_t count) const {
    put(out, v[0], 1);
    put_all(out, v + 1, count - 1);
  }

  // Puts the texts of `count` intensities of the matrix one after the
  // other, with one reservation of room for a few thousand of them.
  void put_all(TextOut& out, const Value* v, std::size_t count) const {
    constexpr std::size_t kBatch = 4096;
    // In locals: the text copied through a char pointer could, as far as the
    // compiler knows, change the members, which it would load again for
    // every pixel.
    const std::int64_t low = low_;
    const std::size_t room = room_;
    const char* const texts = texts_.data();
    const std::uint8_t* const lengths = lengths_.data();
    while (count > 0) {
      const std::size_t n = std::min(count, kBatch);
      char* const start = out.reserve(n * room);
      char* to = start;
      if (room == 16) {
        for (std::size_t k = 0; k < n; ++k) {
          const std::size_t i = static_cast<std::size_t>(static_cast<std::int64_t>(v[k]) - low);
          std::memcpy(to, texts + i * 16, 16);
          to += lengths[i];
        }
      } else {
        for (std::size_t k = 0; k < n; ++k) {
          const std::size_t i = static_cast<std::size_t>(static_cast<std::int64_t>(v[k]) - low);
          std::memcpy(to, texts + i * room, room);
          to += lengths[i];
        }
      }
      out.commit(static_cast<std::size_t>(to - start));
      v += n;
      count -= n;
    }
  }

 private:
  template <class Make>
  void make_texts(Value low, Value high, Make make) {
    low_ = low;
    const std::size_t count =
        static_cast<std::size_t>(static_cast<std::int64_t>(high) - static_cast<std::int64_t>(low)) +
        1;
    TextOut scratch;
    std::vector<std::size_t> ends(count);
    for (std::size_t i = 0; i < count; ++i) {
      make(scratch, static_cast<Value>(low + static_cast<std::int64_t>(i)));
      ends[i] = scratch.text().size();
    }
    // Every text gets the room of the longest, so that one fixed-size copy
    // puts any of them.
    std::size_t longest = 0;
    for (std::size_t i = 0, start = 0; i < count; start = ends[i++]) {
      longest = std::max(longest, ends[i] - start);
    }
    room_ = (longest + 15) / 16 * 16;
    texts_.assign(count * room_, '\0');
    lengths_.resize(count);
    const std::string_view all = scratch.text();
    for (std::size_t i = 0, start = 0; i < count; start = ends[i++]) {
      std::memcpy(&texts_[i * room_], all.data() + start, ends[i] - start);
      lengths_[i] = static_cast<std::uint8_t>(ends[i] - start);
    }
  }

  Value low_ = 0;
  std::size_t room_ = 0;
  std::vector<char> texts_;
  std::vector<std::uint8_t> lengths_;
};

using PixelTexts = PixelTextsOf<std::int16_t>;

}  // namespace lumeter
