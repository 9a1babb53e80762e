#include "bmp/pixel_form.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bmp/bmp_format.h"
#include "bmp/cpu_clones.h"
#include "bmp/picture_kinds.h"

namespace lumeter {
namespace {

// A colour table entry's value with `channel`: -1 for each byte past the end.
std::int32_t entry_value(const TableEntry& entry, Channel channel) {
  switch (channel) {
    case Channel::red:
    case Channel::grey:
      return entry.red;
    case Channel::green:
      return entry.green;
    case Channel::blue:
      return entry.blue;
    case Channel::sum:
      break;
  }
  return entry.red + entry.green + entry.blue;
}

// Which of red, green, blue (0, 1, 2) `channel` takes; -1 for all of them.
int channel_index(Channel channel) {
  switch (channel) {
    case Channel::red:
    case Channel::grey:
      return 0;
    case Channel::green:
      return 1;
    case Channel::blue:
      return 2;
    case Channel::sum:
      break;
  }
  return -1;
}

// How the decoding loops and the marking passes read a pixel and tell
// whether it is saturated: the one home of each form's rule, so that the
// marks always agree with the counts. 24 bits: a byte of 255 (bmp::top_byte,
// for_each_saturated_bgr_pixel).

// Pixel i of 16- or 32-bit pixels at `p`: its little-endian value.
template <int Bytes>
std::uint32_t pixel_value(const std::uint8_t* p, std::size_t i) {
  if constexpr (Bytes == 2) {
    return p[2 * i] | std::uint32_t{p[2 * i + 1]} << 8;
  } else {
    return bmp::little_endian(p + 4 * i);
  }
}

// The red, green and blue fields of 16- and 32-bit pixels in scalars, which
// the loops keep in registers: a pixel's channel codes, and whether one of
// them is at its top code (a channel left out has no bits, and a top code
// no value reaches).
class FieldCodes {
 public:
  FieldCodes(const std::array<ChannelField, 3>& fields,
             const std::array<std::uint32_t, 3>& saturating)
      : m0_(fields[0].mask),
        m1_(fields[1].mask),
        m2_(fields[2].mask),
        s0_(fields[0].shift),
        s1_(fields[1].shift),
        s2_(fields[2].shift),
        t0_(saturating[0]),
        t1_(saturating[1]),
        t2_(saturating[2]) {}

  std::array<std::uint32_t, 3> codes(std::uint32_t value) const {
    return {(value & m0_) >> s0_, (value & m1_) >> s1_, (value & m2_) >> s2_};
  }
  std::uint32_t saturated(const std::array<std::uint32_t, 3>& codes) const {
    const auto [a, b, c] = codes;
    return (a >= t0_) | (b >= t1_) | (c >= t2_);
  }

 private:
  std::uint32_t m0_, m1_, m2_;
  int s0_, s1_, s2_;
  std::uint32_t t0_, t1_, t2_;
};

// Colour table index i of indexes of `Bits` bits packed from the most
// significant bit at `p`. Whether an index saturates is RowReader's table
// of them.
template <int Bits>
unsigned index_at(const std::uint8_t* p, std::size_t i) {
  constexpr std::size_t kPerByte = 8 / Bits;
  constexpr unsigned kMask = (1u << Bits) - 1;
  return (p[i / kPerByte] >> (8 - Bits * (i % kPerByte + 1))) & kMask;
}

// The decoding loops, one pixel form each, over `count` whole pixels from `p`
// into `out`; each returns how many of them are saturated.

LUMETER_AVX2_CLONES
std::uint32_t decode_bgr_sum(const std::uint8_t* p, std::uint32_t count, std::int32_t* out) {
  // The sums in a loop of their own, which vectorises; saturation apart.
  for (std::size_t i = 0; i < count; ++i) out[i] = p[3 * i] + p[3 * i + 1] + p[3 * i + 2];
  return static_cast<std::uint32_t>(saturated_bgr_pixels(p, count));
}

LUMETER_AVX2_CLONES
std::uint32_t decode_bgr_byte(const std::uint8_t* p, std::uint32_t count, std::int32_t* out) {
  std::uint32_t saturated = 0;
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = p[3 * i];
    saturated += bmp::top_byte(p[3 * i]);
  }
  return saturated;
}

// 32 bits: 8-bit channels, which need no scaling.
LUMETER_AVX2_CLONES
std::uint32_t decode_32(const std::uint8_t* p, std::uint32_t count, std::int32_t* out,
                        const FieldCodes& fields) {
  const FieldCodes f = fields;
  std::uint32_t saturated = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::array<std::uint32_t, 3> c = f.codes(pixel_value<4>(p, i));
    out[i] = static_cast<std::int32_t>(c[0] + c[1] + c[2]);
    saturated += f.saturated(c);
  }
  return saturated;
}

std::uint32_t decode_16(const std::uint8_t* p, std::uint32_t count, std::int32_t* out,
                        const FieldCodes& fields,
                        const std::array<std::array<std::int32_t, 64>, 3>& scaled) {
  const FieldCodes f = fields;
  std::uint32_t saturated = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::array<std::uint32_t, 3> c = f.codes(pixel_value<2>(p, i));
    out[i] = scaled[0][c[0]] + scaled[1][c[1]] + scaled[2][c[2]];
    saturated += f.saturated(c);
  }
  return saturated;
}

// 1, 4 and 8 bits.
template <int Bits>
std::uint32_t decode_indexes(const std::uint8_t* p, std::uint32_t count, std::int32_t* out,
                             const std::array<std::int32_t, 256>& value,
                             const std::array<std::uint8_t, 256>& saturating) {
  std::uint32_t saturated = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned index = index_at<Bits>(p, i);
    out[i] = value[index];
    saturated += saturating[index];
  }
  return saturated;
}

// The marking passes, one pixel form each, over the same pixels as the
// decoding loops: marks[i] becomes 1 where pixel i is saturated. The marks
// are all 0 before; the loops that look at every pixel write its 0 too.

void mark_bgr_sum(const std::uint8_t* p, std::uint32_t count, std::uint8_t* marks) {
  for_each_saturated_bgr_pixel(p, count, [marks](std::uint64_t i) { marks[i] = 1; });
}

void mark_bgr_byte(const std::uint8_t* p, std::uint32_t count, std::uint8_t* marks) {
  for (std::size_t i = 0; i < count; ++i) marks[i] = bmp::top_byte(p[3 * i]);
}

template <int Bytes>
void mark_fields(const std::uint8_t* p, std::uint32_t count, std::uint8_t* marks,
                 const FieldCodes& fields) {
  const FieldCodes f = fields;
  for (std::size_t i = 0; i < count; ++i) {
    marks[i] = static_cast<std::uint8_t>(f.saturated(f.codes(pixel_value<Bytes>(p, i))));
  }
}

template <int Bits>
void mark_indexes(const std::uint8_t* p, std::uint32_t count, std::uint8_t* marks,
                  const std::array<std::uint8_t, 256>& saturating) {
  for (std::size_t i = 0; i < count; ++i) marks[i] = saturating[index_at<Bits>(p, i)];
}

}  // namespace

bool PixelForm::grey() const {
  if (kind != PictureKind::bmp) return sample.samples < 3 || sample.grey_palette;
  return bits_per_pixel <= 8 &&
         std::all_of(colour_table.begin(), colour_table.end(),
                     [](const TableEntry& e) { return e.red == e.green && e.green == e.blue; });
}

std::int64_t PixelForm::greatest_intensity(Channel channel) const {
  const std::int64_t one = kind == PictureKind::bmp ? 255 : sample.greatest;
  return channel == Channel::sum ? 3 * one : one;
}

std::uint64_t stored_row_bytes(const PixelForm& form, std::uint32_t width) {
  if (form.kind == PictureKind::bmp) {
    return bmp::stored_row_bytes(static_cast<std::uint32_t>(form.bits_per_pixel), width);
  }
  return sample_row_bytes(form.sample, width);
}

std::uint64_t most_decoded_bytes(Coding coding, std::uint64_t coded_bytes) {
  // Past 2^40 coded bytes no file is read: the products stay below 2^64.
  const std::uint64_t coded = std::min(coded_bytes, std::uint64_t{1} << 40);
  switch (coding) {
    case Coding::none:
      return coded;
    case Coding::packbits:
      return coded * 64 + 128;
    case Coding::deflate:
      return coded * 1032 + 258;
    case Coding::lzw:
      return coded * 3641 + 4096;
  }
  return coded;
}

std::uint64_t most_run_length_rows(std::uint64_t coded_bytes) {
  return 1 + std::min(coded_bytes, std::uint64_t{1} << 40) / 4 * 255 + 1;
}

std::string claim_cut_short(std::uint64_t rows_held, std::uint64_t rows) {
  return "the file is cut short: its coded data holds at most " + std::to_string(rows_held) +
         " of its " + std::to_string(rows) + " rows";
}

RowReader::RowReader(BitmapFile& file, const PixelLayout& layout, const PixelForm& form,
                     Channel channel)
    : RowReader(file, layout, form, channel, PixelScanner::kBlockBytes) {}

RowReader::RowReader(BitmapFile& file, const PixelLayout& layout, const PixelForm& form,
                     Channel channel, std::size_t block_bytes)
    : layout_(layout),
      bits_(form.bits_per_pixel),
      channel_(channel),
      row_bytes_(bmp::stored_row_bytes(static_cast<std::uint32_t>(bits_), layout.width)),
      pixel_bytes_((std::uint64_t{static_cast<std::uint32_t>(bits_)} * layout.width + 7) / 8),
      missing_(channel == Channel::sum ? bmp::kMissingPixel : bmp::kMissingByte),
      values_(layout.width),
      // A block holds at least one pixel, and no more than the pixel area.
      // A coded stream may be longer than the rows it codes.
      window_(
          file,
          static_cast<std::size_t>(std::max<std::uint64_t>(
              form.run_length ? block_bytes
                              : std::min<std::uint64_t>(block_bytes, row_bytes_ * layout.height),
              4)),
          // The samples of other kinds of picture are read by a reader of
          // their own: this window reads nothing of them.
          false, form.kind == PictureKind::bmp ? UINT64_MAX : 0) {
  if (form.run_length) {
    run_length_ = true;
    stream_offset_ = layout.data_offset;
    indexes_.assign(layout.width, 0);
  }
  if (form.kind != PictureKind::bmp) {
    sample_ = form.sample;
    saturation_ = form.saturation != 0 ? form.saturation : sample_.greatest;
    // A sample past the end counts -1 as a byte does; 16-bit ones 0, so that
    // their pictures keep to 16 bits unsigned.
    const std::int32_t missing_sample = sample_.bits == 16 ? 0 : bmp::kMissingByte;
    missing_ = channel == Channel::sum ? 3 * missing_sample : missing_sample;
    sample_rows_ = picture_kind(form.kind).sample_rows(file, layout, form, block_bytes);
    return;
  }
  level_ = form.saturation;
  const int only = channel_index(channel);
  if (bits_ == 24) {
    // Blue, green, red bytes.
    byte_index_ = only < 0 ? 0 : 2 - only;
  } else if (bits_ < 16) {
    for (std::size_t i = 0; i < form.colour_table.size(); ++i) {
      const TableEntry& entry = form.colour_table[i];
      index_value_[i] = entry_value(entry, channel);
      const std::array<int, 3> rgb = {entry.red, entry.green, entry.blue};
      bool top = false;
      for (int c = 0; c < 3; ++c) {
        const bool at_top =
            level_ != 0 ? rgb[c] >= static_cast<int>(std::min<std::uint32_t>(level_, INT32_MAX))
                        : bmp::top_byte(rgb[c]);
        top |= (only < 0 || only == c) && at_top;
      }
      index_saturated_[i] = top;
    }
  } else {
    for (int c = 0; c < 3; ++c) {
      if (only >= 0 && only != c) {
        // Left out: no bits, and a saturating code no value reaches.
        fields_[c] = {};
        saturating_[c] = UINT32_MAX;
        continue;
      }
      fields_[c] = form.channels[c];
      const std::uint32_t top = fields_[c].top_code();
      saturating_[c] = top;
      if (bits_ == 16) {
        for (std::uint32_t v = 0; v <= top && v < 64; ++v) {
          scaled_[c][v] = static_cast<std::int32_t>((v * 255 + top / 2) / top);
        }
      }
      if (level_ != 0) {
        // The least code whose value (scaled, for 16 bits) reaches the level.
        saturating_[c] = UINT32_MAX;
        for (std::uint32_t v = top + 1; v-- > 0;) {
          const std::uint32_t value = bits_ == 16 ? static_cast<std::uint32_t>(scaled_[c][v]) : v;
          if (value < level_) break;
          saturating_[c] = v;
        }
      }
    }
  }
}

std::uint32_t RowReader::decode(const std::uint8_t* bytes, std::uint32_t first,
                                std::uint32_t count) {
  std::int32_t* out = values_.data() + first;
  switch (bits_) {
    case 1:
      return decode_indexes<1>(bytes, count, out, index_value_, index_saturated_);
    case 4:
      return decode_indexes<4>(bytes, count, out, index_value_, index_saturated_);
    case 8:
      return decode_indexes<8>(bytes, count, out, index_value_, index_saturated_);
    case 16:
      return decode_16(bytes, count, out, FieldCodes(fields_, saturating_), scaled_);
    case 32:
      return decode_32(bytes, count, out, FieldCodes(fields_, saturating_));
    default:
      break;
  }
  if (level_ != 0) return decode_bgr_level(bytes, count, out, nullptr);
  if (channel_ == Channel::sum) return decode_bgr_sum(bytes, count, out);
  return decode_bgr_byte(bytes + byte_index_, count, out);
}

std::uint32_t RowReader::decode_bgr_level(const std::uint8_t* p, std::uint32_t count,
                                          std::int32_t* out, std::uint8_t* marks) const {
  const std::uint32_t level = level_;
  std::uint32_t saturated = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* pixel = p + 3 * i;
    bool top;
    if (channel_ == Channel::sum) {
      if (out != nullptr) out[i] = pixel[0] + pixel[1] + pixel[2];
      top = pixel[0] >= level || pixel[1] >= level || pixel[2] >= level;
    } else {
      if (out != nullptr) out[i] = pixel[byte_index_];
      top = pixel[byte_index_] >= level;
    }
    saturated += top;
    if (marks != nullptr) marks[i] = top;
  }
  return saturated;
}

void RowReader::mark(const std::uint8_t* bytes, std::uint32_t first, std::uint32_t count) {
  std::uint8_t* marks = marks_.data() + first;
  switch (bits_) {
    case 1:
      mark_indexes<1>(bytes, count, marks, index_saturated_);
      break;
    case 4:
      mark_indexes<4>(bytes, count, marks, index_saturated_);
      break;
    case 8:
      mark_indexes<8>(bytes, count, marks, index_saturated_);
      break;
    case 16:
      mark_fields<2>(bytes, count, marks, FieldCodes(fields_, saturating_));
      break;
    case 32:
      mark_fields<4>(bytes, count, marks, FieldCodes(fields_, saturating_));
      break;
    default:
      if (level_ != 0) {
        decode_bgr_level(bytes, count, nullptr, marks);
      } else if (channel_ == Channel::sum) {
        mark_bgr_sum(bytes, count, marks);
      } else {
        mark_bgr_byte(bytes + byte_index_, count, marks);
      }
      break;
  }
  note_marked(first, first + count);
}

void RowReader::note_marked(std::uint32_t begin, std::uint32_t end) {
  if (marked_end_ == marked_begin_) {
    marked_begin_ = begin;
    marked_end_ = end;
    return;
  }
  marked_begin_ = std::min(marked_begin_, begin);
  marked_end_ = std::max(marked_end_, end);
}

void RowReader::clear_marks() {
  std::fill(marks_.begin() + marked_begin_, marks_.begin() + marked_end_, std::uint8_t{0});
  marked_begin_ = marked_end_ = 0;
}

void RowReader::mark_saturated(bool on) {
  marking_ = on;
  if (on) {
    marks_.assign(values_.size(), 0);
  } else {
    std::vector<std::uint8_t>().swap(marks_);
  }
  marked_begin_ = marked_end_ = 0;
}

std::uint32_t RowReader::decode_cut(const std::uint8_t* bytes, std::size_t present,
                                    std::uint32_t pixel) {
  std::uint32_t saturated = 0;
  if (bits_ == 24 && present > 0) {
    // A 24-bit pixel counts the bytes it has.
    bool top = false;
    if (channel_ == Channel::sum) {
      values_[pixel] = bmp::cut_pixel_intensity(bytes, present);
      top = bmp::cut_pixel_saturated(bytes, present);
      if (level_ != 0) {
        top = false;
        for (std::size_t b = 0; b < present; ++b) top = top || bytes[b] >= level_;
      }
    } else {
      const bool have = static_cast<std::size_t>(byte_index_) < present;
      values_[pixel] = have ? bytes[byte_index_] : bmp::kMissingByte;
      top =
          have && (level_ != 0 ? bytes[byte_index_] >= level_ : bmp::top_byte(bytes[byte_index_]));
    }
    saturated = top;
    if (top && marking_) {
      marks_[pixel] = 1;
      note_marked(pixel, pixel + 1);
    }
    ++pixel;
  }
  std::fill(values_.begin() + pixel, values_.end(), missing_);
  return saturated;
}

namespace {

// A 16-bit sample in either byte order, or a byte.
template <int Bits, bool BigEndian>
std::uint32_t sample_at(const std::uint8_t* p, std::size_t i) {
  if constexpr (Bits == 8) {
    return p[i];
  } else {
    // A load and, for the other byte order, a swap: loops of them vectorise.
    std::uint16_t v;
    std::memcpy(&v, p + 2 * i, sizeof v);
    if constexpr (BigEndian == (std::endian::native == std::endian::little)) {
      v = __builtin_bswap16(v);
    }
    return v;
  }
}

// Pixels of `Samples` samples: sample `Take` of each, `Times` times (three
// times the grey level of a grey one for the sum), or with Take < 0 the sum
// of the first three; saturated where a sample taken reaches `level`. Each
// form a loop of its own, which vectorises.
template <int Bits, bool BigEndian, int Samples, int Take, int Times>
LUMETER_AVX2_TEMPLATE_CLONES std::uint32_t decode_sample_pixels(const std::uint8_t* __restrict p,
                                                                std::uint32_t count,
                                                                std::uint32_t level,
                                                                std::int32_t* __restrict out) {
  std::uint32_t saturated = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (Take >= 0) {
      const std::uint32_t v = sample_at<Bits, BigEndian>(p, i * Samples + Take);
      out[i] = static_cast<std::int32_t>(Times * v);
      saturated += v >= level;
    } else {
      const std::uint32_t r = sample_at<Bits, BigEndian>(p, i * Samples);
      const std::uint32_t g = sample_at<Bits, BigEndian>(p, i * Samples + 1);
      const std::uint32_t b = sample_at<Bits, BigEndian>(p, i * Samples + 2);
      out[i] = static_cast<std::int32_t>(r + g + b);
      saturated += (r >= level) | (g >= level) | (b >= level);
    }
  }
  return saturated;
}

// The marks of the same pixels: 1 where one is saturated.
template <int Bits, bool BigEndian>
void mark_sample_pixels(const std::uint8_t* p, std::uint32_t count, int samples, int take,
                        std::uint32_t level, std::uint8_t* marks) {
  const auto n = static_cast<std::size_t>(samples);
  for (std::size_t i = 0; i < count; ++i) {
    if (take >= 0) {
      marks[i] = sample_at<Bits, BigEndian>(p, i * n + static_cast<std::size_t>(take)) >= level;
    } else {
      marks[i] = sample_at<Bits, BigEndian>(p, i * n) >= level ||
                 sample_at<Bits, BigEndian>(p, i * n + 1) >= level ||
                 sample_at<Bits, BigEndian>(p, i * n + 2) >= level;
    }
  }
}

template <int Bits, bool BigEndian>
std::uint32_t decode_samples_of(const std::uint8_t* p, std::uint32_t count, int samples, int only,
                                std::uint32_t level, std::int32_t* out) {
  // One channel of a colour picture, the grey level, or three times it.
  if (samples >= 3 && only >= 0) {
    const auto pick = [&]<int Samples>() {
      switch (only) {
        case 0:
          return decode_sample_pixels<Bits, BigEndian, Samples, 0, 1>(p, count, level, out);
        case 1:
          return decode_sample_pixels<Bits, BigEndian, Samples, 1, 1>(p, count, level, out);
        default:
          return decode_sample_pixels<Bits, BigEndian, Samples, 2, 1>(p, count, level, out);
      }
    };
    return samples == 3 ? pick.template operator()<3>() : pick.template operator()<4>();
  }
  if (samples >= 3) {
    return samples == 3 ? decode_sample_pixels<Bits, BigEndian, 3, -1, 1>(p, count, level, out)
                        : decode_sample_pixels<Bits, BigEndian, 4, -1, 1>(p, count, level, out);
  }
  if (only < 0) {
    return samples == 1 ? decode_sample_pixels<Bits, BigEndian, 1, 0, 3>(p, count, level, out)
                        : decode_sample_pixels<Bits, BigEndian, 2, 0, 3>(p, count, level, out);
  }
  return samples == 1 ? decode_sample_pixels<Bits, BigEndian, 1, 0, 1>(p, count, level, out)
                      : decode_sample_pixels<Bits, BigEndian, 2, 0, 1>(p, count, level, out);
}

}  // namespace

std::uint32_t RowReader::decode_samples(const std::uint8_t* row, std::uint32_t pixels) {
  const int only = channel_index(channel_);
  std::int32_t* out = values_.data();
  const int samples = sample_.samples;
  std::uint32_t saturated;
  if (sample_.bits == 8) {
    saturated = decode_samples_of<8, false>(row, pixels, samples, only, saturation_, out);
  } else if (sample_.big_endian) {
    saturated = decode_samples_of<16, true>(row, pixels, samples, only, saturation_, out);
  } else {
    saturated = decode_samples_of<16, false>(row, pixels, samples, only, saturation_, out);
  }
  if (marking_ && saturated > 0) {
    // The sample a single channel takes: of a grey picture its only one.
    const int take = samples < 3 ? 0 : only;
    if (sample_.bits == 8) {
      mark_sample_pixels<8, false>(row, pixels, samples, take, saturation_, marks_.data());
    } else if (sample_.big_endian) {
      mark_sample_pixels<16, true>(row, pixels, samples, take, saturation_, marks_.data());
    } else {
      mark_sample_pixels<16, false>(row, pixels, samples, take, saturation_, marks_.data());
    }
    note_marked(0, pixels);
  }
  return saturated;
}

bool RowReader::next_sample_row(std::uint32_t& picture_row,
                                std::span<const std::int32_t>& intensities,
                                std::uint32_t& saturated) {
  picture_row = row_++;
  intensities = std::span<const std::int32_t>(values_.data(), values_.size());
  std::uint32_t pixels = 0;
  const std::uint8_t* row = samples_ended_ ? nullptr : sample_rows_->next_row(pixels);
  pixels = row == nullptr ? 0 : std::min(pixels, layout_.width);
  saturated = pixels > 0 ? decode_samples(row, pixels) : 0;
  if (pixels < layout_.width) {
    ++missing_rows_;
    // The file's rows end in this one: every later one is missing.
    if (pixels > 0 || !all_missing_) std::fill(values_.begin() + pixels, values_.end(), missing_);
    samples_ended_ = true;
  }
  all_missing_ = pixels == 0;
  return true;
}

bool RowReader::refill_stream() {
  if (stream_ended_ || past_end(stream_offset_)) return false;
  stream_have_ = window_.bytes_at(stream_offset_, PixelScanner::kBlockBytes, stream_data_);
  return stream_have_ > 0;
}

bool RowReader::decode_run_length_row() {
  if (stream_ended_) return false;
  std::fill(indexes_.begin(), indexes_.end(), std::uint8_t{0});
  const std::uint64_t row = row_ - 1;
  const std::uint64_t width = layout_.width;
  // A delta may have moved the stream to a later row: this one stays 0.
  if (stream_row_ != row) return true;
  std::uint8_t* const out = indexes_.data();
  const bool four = bits_ == 4;
  // Whether the stream has said something of this row: where it ends before
  // a word of it, the row is missing as every later one is.
  bool said = false;
  // Sets pixel x to `index` when it lies within the row.
  const auto put = [&](std::uint64_t x, unsigned index) {
    if (x < width) out[x] = static_cast<std::uint8_t>(index);
    said = true;
  };
  std::uint64_t& x = stream_column_;
  for (;;) {
    const int count = stream_byte();
    const int value = count < 0 ? -1 : stream_byte();
    if (value < 0 || (count == 0 && value == 1)) {
      // The end of the data or of the bitmap.
      stream_ended_ = true;
      stream_end_code_ = value >= 0;
      return said;
    }
    said = true;
    if (count > 0) {
      // An encoded run: one index, or two alternating with 4 bits.
      const std::uint64_t end = std::min<std::uint64_t>(x + static_cast<unsigned>(count), width);
      if (!four) {
        if (x < end) std::fill(out + x, out + end, static_cast<std::uint8_t>(value));
      } else {
        const auto high = static_cast<unsigned>(value) >> 4,
                   low = static_cast<unsigned>(value) & 15;
        for (std::uint64_t i = x; i < end; ++i)
          out[i] = static_cast<std::uint8_t>((i - x) % 2 == 0 ? high : low);
      }
      x = std::min<std::uint64_t>(x + static_cast<unsigned>(count), width);
      continue;
    }
    switch (value) {
      case 0:  // end of line
        ++stream_row_;
        x = 0;
        return true;
      case 2: {  // delta: right and up (down the file's rows)
        const int right = stream_byte();
        const int up = right < 0 ? -1 : stream_byte();
        if (up < 0) {
          stream_ended_ = true;
          return true;
        }
        x = std::min<std::uint64_t>(x + static_cast<unsigned>(right), width);
        if (up > 0) {
          stream_row_ += static_cast<unsigned>(up);
          return true;
        }
        break;
      }
      default: {  // an absolute run of `value` indexes, padded to 16 bits
        const auto n = static_cast<unsigned>(value);
        const unsigned bytes = four ? (n + 1) / 2 : n;
        for (unsigned b = 0; b < bytes; ++b) {
          const int byte = stream_byte();
          if (byte < 0) {
            stream_ended_ = true;
            return true;
          }
          if (!four) {
            put(x + b, static_cast<unsigned>(byte));
          } else {
            put(x + 2 * b, static_cast<unsigned>(byte) >> 4);
            if (2 * b + 1 < n) put(x + 2 * b + 1, static_cast<unsigned>(byte) & 15);
          }
        }
        if (bytes % 2 != 0 && stream_byte() < 0) stream_ended_ = true;
        x = std::min<std::uint64_t>(x + n, width);
        if (stream_ended_) return true;
        break;
      }
    }
  }
}

bool RowReader::next(std::uint32_t& picture_row, std::span<const std::int32_t>& intensities,
                     std::uint32_t& saturated) {
  if (row_ >= layout_.height) return false;
  picture_row = layout_.top_down ? row_ : layout_.height - 1 - row_;
  saturated = 0;
  if (marked_end_ > marked_begin_) clear_marks();
  if (sample_rows_) return next_sample_row(picture_row, intensities, saturated);
  if (run_length_) {
    ++row_;
    intensities = std::span<const std::int32_t>(values_.data(), values_.size());
    if (!decode_run_length_row()) {
      ++missing_rows_;
      if (!all_missing_) std::fill(values_.begin(), values_.end(), missing_);
      all_missing_ = true;
      return true;
    }
    const std::uint32_t width = layout_.width;
    saturated =
        decode_indexes<8>(indexes_.data(), width, values_.data(), index_value_, index_saturated_);
    if (saturated > 0 && marking_) {
      mark_indexes<8>(indexes_.data(), width, marks_.data(), index_saturated_);
      note_marked(0, width);
    }
    all_missing_ = false;
    return true;
  }
  const std::uint64_t row_offset = layout_.data_offset + std::uint64_t{row_} * row_bytes_;
  ++row_;
  intensities = std::span<const std::int32_t>(values_.data(), values_.size());

  const std::uint32_t width = layout_.width;
  std::uint32_t pixel = 0;
  while (pixel < width) {
    const std::uint64_t offset = row_offset + byte_of(pixel);
    const std::uint64_t want = pixel_bytes_ - byte_of(pixel);
    const std::uint8_t* data = nullptr;
    // A read that finds no byte at `offset` learns where the file ends.
    const std::size_t available = past_end(offset) ? 0 : window_.bytes_at(offset, want, data);
    if (available == want) {
      saturated += decode_marked(data, pixel, width - pixel);
      all_missing_ = false;
      return true;
    }
    // As many whole pixels as the block holds.
    const std::uint32_t whole =
        bits_ < 8 ? static_cast<std::uint32_t>(available * (8 / bits_))
                  : static_cast<std::uint32_t>(available / static_cast<std::uint32_t>(bits_ / 8));
    if (whole > 0) {
      saturated += decode_marked(data, pixel, whole);
      all_missing_ = false;
    }
    if (whole == 0 || past_end(offset + available)) {
      // The file ends inside the rest of the row.
      ++missing_rows_;
      if (pixel == 0 && available == 0 && all_missing_) return true;
      const std::uint64_t used = byte_of(pixel + whole) - byte_of(pixel);
      saturated += decode_cut(data + used, available - used, pixel + whole);
      all_missing_ = pixel + whole == 0 && available == 0;
      return true;
    }
    pixel += whole;
  }
  return true;
}

std::string RowReader::missing_cause() const {
  if (missing_rows_ == 0) return {};
  if (sample_rows_) return sample_rows_->why_cut();
  if (run_length_ && stream_end_code_) return "the run-length codes end the bitmap early";
  return SampleRows::kCutShort;
}

void RowReader::rest_missing(RowRun& run, std::uint32_t first) {
  if (!all_missing_) std::fill(values_.begin(), values_.end(), missing_);
  if (marked_end_ > marked_begin_) clear_marks();
  all_missing_ = true;
  run.first_picture_row = first;
  run.rows = layout_.height - row_;
  run.intensities = std::span<const std::int32_t>(values_.data(), values_.size());
  run.saturated = 0;
  run.missing = true;
  missing_rows_ += run.rows;
  row_ = layout_.height;
}

bool RowReader::next_run(RowRun& run) {
  if (row_ >= layout_.height) return false;
  if (sample_rows_ && samples_ended_) {
    // Past the end of the file's rows, top row first: the rest come as one
    // missing run.
    rest_missing(run, row_);
    return true;
  }
  if (sample_rows_) {
    next(run.first_picture_row, run.intensities, run.saturated);
    run.rows = 1;
    run.missing = all_missing_;
    return true;
  }
  if (run_length_ && stream_ended_) {
    // After the end of the bitmap or of the data: the rest as one missing
    // run, however many rows the header claims; stored bottom row first,
    // they are the picture's top rows.
    rest_missing(run, 0);
    return true;
  }
  if (run_length_) {
    next(run.first_picture_row, run.intensities, run.saturated);
    run.rows = 1;
    run.missing = all_missing_;
    return true;
  }
  const std::uint64_t row_offset = layout_.data_offset + std::uint64_t{row_} * row_bytes_;
  if (layout_.width > 0 && past_end(row_offset)) {
    // This row and every later one lie past the end.
    if (!all_missing_) std::fill(values_.begin(), values_.end(), missing_);
    if (marked_end_ > marked_begin_) clear_marks();
    all_missing_ = true;
    const std::uint32_t rows = layout_.height - row_;
    run.first_picture_row = layout_.top_down ? row_ : 0;
    run.rows = rows;
    run.intensities = std::span<const std::int32_t>(values_.data(), values_.size());
    run.saturated = 0;
    run.missing = true;
    missing_rows_ += run.rows;
    row_ = layout_.height;
    return true;
  }
  next(run.first_picture_row, run.intensities, run.saturated);
  run.rows = 1;
  run.missing = all_missing_;
  return true;
}

}  // namespace lumeter
