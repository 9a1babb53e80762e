// Binary PGM and PPM, and the rows of pictures stored whole at known offsets.
#include <algorithm>
#include <cctype>
#include <string>

#include "bmp/file_window.h"
#include "bmp/picture_kinds.h"
#include "bmp/pixel_scanner.h"

namespace lumeter {
namespace {

// The header of a PNM picture from `offset` on: magic, width, height and
// maxval, with comments and white space between them.
struct PnmHeader {
  char form = 0;  // '1' to '7' of "P1" to "P7"; 0: not a PNM header
  std::uint64_t width = 0, height = 0, maxval = 0;
  // File offset of the first sample byte, meaningful only once `complete` is true.
  std::uint64_t data_offset = 0;
  // False with `form` set means a known magic followed by a broken or cut header, which the caller
  // reports differently from an unknown form.
  bool complete = false;
};

// White space before the magic and comments count towards this too: a header that does not end
// within it stays incomplete.
constexpr std::size_t kHeaderBytesAtMost = 1024;

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Parses from a single read and returns early with whatever was filled in so far, so callers must
// look at `form` and `complete` before the sizes.
PnmHeader read_header(BitmapFile& file, std::uint64_t offset) {
  std::uint8_t bytes[kHeaderBytesAtMost];
  const std::size_t have = file.read_at(offset, bytes, sizeof bytes);
  std::size_t at = 0;
  PnmHeader header;
  // White space may stand between one picture and the next.
  while (at < have && is_space(bytes[at])) ++at;
  if (at + 2 > have || bytes[at] != 'P' || bytes[at + 1] < '1' || bytes[at + 1] > '7')
    return header;
  header.form = static_cast<char>(bytes[at + 1]);
  at += 2;
  // In file order. Forms without a maxval go through the same loop; their result does not matter,
  // since the caller refuses them by `form` alone.
  std::uint64_t* fields[] = {&header.width, &header.height, &header.maxval};
  for (std::uint64_t* field : fields) {
    // White space and comments, which run to the end of their line.
    for (;;) {
      while (at < have && is_space(bytes[at])) ++at;
      if (at < have && bytes[at] == '#') {
        while (at < have && bytes[at] != '\n' && bytes[at] != '\r') ++at;
        // The line end is left for the white space loop, and another comment may follow.
        continue;
      }
      break;
    }
    if (at >= have || !std::isdigit(bytes[at])) return header;
    std::uint64_t value = 0;
    while (at < have && std::isdigit(bytes[at])) {
      // Held at 2^40, so that a long run of digits cannot wrap round to a plausible size; the cap
      // lies above every limit checked later and is still refused.
      value = std::min<std::uint64_t>(value * 10 + (bytes[at] - '0'), std::uint64_t{1} << 40);
      ++at;
    }
    *field = value;
  }
  // One byte of white space ends the header.
  if (at >= have || !is_space(bytes[at])) return header;
  // Exactly one byte is skipped, as the first sample may itself have the value of a white space
  // character. "P5\n4 2\n255\n" at offset 0 gives 11.
  header.data_offset = offset + at + 1;
  header.complete = true;
  return header;
}

// The bytes of a picture's samples, at most 2^63 (more than any file holds).
std::uint64_t picture_bytes(const PnmHeader& h) {
  const std::uint64_t samples = h.form == '6' ? 3 : 1;
  const std::uint64_t sample_bytes = h.maxval < 256 ? 1 : 2;
  const std::uint64_t most = std::uint64_t{1} << 63;
  if (h.width == 0 || h.height == 0) return 0;
  if (h.width > most / h.height / (samples * sample_bytes)) return most;
  return h.width * h.height * samples * sample_bytes;
}

// Whether nothing but white space and NUL bytes lies from `offset` to the end
// of the file: the padding some writers leave after the last picture.
bool only_padding_from(BitmapFile& file, std::uint64_t offset) {
  std::uint8_t bytes[4096];
  for (;;) {
    const std::size_t have = file.read_at(offset, bytes, sizeof bytes);
    if (have == 0) return true;
    for (std::size_t i = 0; i < have; ++i) {
      if (bytes[i] != 0 && !is_space(bytes[i])) return false;
    }
    offset += have;
  }
}

// Why the picture of `header` is not read, or nothing. A later picture of a
// stream that is not binary grey or colour has a broken header, whatever
// its magic says.
std::string refusal_of(const PnmHeader& header, bool later) {
  if (header.form != '5' && header.form != '6') {
    if (later || header.form == 0) return "bitmap form not supported (PNM header)";
    return std::string("bitmap form not supported (PNM P") + header.form + ")";
  }
  if (!header.complete || header.maxval < 1 || header.maxval > 65535) {
    return "bitmap form not supported (PNM header)";
  }
  if (header.width < 1 || header.height < 1 || header.width > INT32_MAX ||
      header.height > INT32_MAX) {
    return "image size not supported";
  }
  return {};
}

FormResult refused(std::string why) { return {std::nullopt, {}, std::move(why), 1, {}}; }

}  // namespace

FormResult read_pnm_form(BitmapFile& file, std::uint32_t page, std::uint64_t page_offset) {
  std::uint64_t offset = page_offset;
  PnmHeader header = read_header(file, offset);
  const bool sought = page_offset != 0;
  std::uint32_t pages = 0;
  FormResult result;
  for (;;) {
    std::string why = refusal_of(header, sought || pages > 0);
    if (!why.empty()) {
      if (pages == 0 || pages == page) return refused(std::move(why));
      // A later picture begins here but cannot be read: a frame of its own,
      // which its reading refuses, and the last one, as where a next one
      // would begin is not known.
      result.page_offsets.push_back(offset);
      ++pages;
      break;
    }
    if (pages == page || sought) {
      PixelForm form;
      form.kind = PictureKind::pnm;
      form.sample.samples = header.form == '6' ? 3 : 1;
      form.sample.bits = header.maxval < 256 ? 8 : 16;
      form.sample.big_endian = true;
      form.sample.greatest = static_cast<std::uint32_t>(header.maxval);
      form.bits_per_pixel = form.sample.samples * form.sample.bits;
      result.form = form;
      result.layout.data_offset = header.data_offset;
      result.layout.width = static_cast<std::uint32_t>(header.width);
      result.layout.height = static_cast<std::uint32_t>(header.height);
      result.layout.top_down = true;
      result.form->sample.page = page;
      result.form->sample.page_offset = offset;
    }
    result.page_offsets.push_back(offset);
    ++pages;
    // A pipe is read once: its later pictures are not looked for.
    if (!file.seekable() || sought) break;
    // Anything after a picture but white space and NUL bytes is a later
    // picture, whose header starts at its first P.
    const std::uint64_t next = header.data_offset + picture_bytes(header);
    if (only_padding_from(file, next)) break;
    offset = next;
    header = read_header(file, offset);
  }
  if (!result.form) return refused("no picture " + std::to_string(page + 1) + " in the file");
  result.pages = sought ? 1 : pages;
  return result;
}

namespace {

class StoredRows final : public SampleRows {
 public:
  StoredRows(BitmapFile& file, const PixelLayout& layout, const PixelForm& form,
             std::size_t block_bytes)
      : layout_(layout),
        form_(form.sample),
        row_bytes_(sample_row_bytes(form.sample, layout.width)),
        pixel_bytes_(row_bytes_ / std::max<std::uint32_t>(layout.width, 1)),
        window_(file,
                static_cast<std::size_t>(std::max<std::uint64_t>(
                    std::min<std::uint64_t>(block_bytes, row_bytes_ * layout.height), 8)),
                false, row_bytes_ * layout.height) {}

  // Returns the row's bytes and sets `pixels` to the whole pixels in them. A row cut short by the
  // end of the file is the last one handed out. A gathered row is overwritten by the next one
  // gathered.
  const std::uint8_t* next_row(std::uint32_t& pixels) override {
    pixels = 0;
    if (ended_) return nullptr;
    std::uint64_t row = row_++;
    std::uint64_t offset;
    if (form_.strip_offsets.empty()) {
      offset = layout_.data_offset + row * row_bytes_;
    } else {
      // A part of the rows starts its layout at its first row's place in a
      // picture stored whole from offset 0.
      row += layout_.data_offset / std::max<std::uint64_t>(row_bytes_, 1);
      // With 300-byte rows, 8 to a strip, and a data offset of 6000, the first row is picture row
      // 20: strip 2, 4 rows in, 1200 bytes past that strip's offset.
      const std::uint64_t strip = row / form_.rows_per_strip;
      if (strip >= form_.strip_offsets.size()) return end();
      offset = form_.strip_offsets[strip] + row % form_.rows_per_strip * row_bytes_;
    }
    const std::uint8_t* data = nullptr;
    const std::size_t have =
        window_.past_end(offset) ? 0 : window_.bytes_at(offset, row_bytes_, data);
    // The usual case: the row lies whole in the window and is handed out without a copy.
    if (have == row_bytes_) {
      pixels = layout_.width;
      return data;
    }
    // A block's bytes end inside the row: the row is gathered whole.
    if (have > 0 && !window_.past_end(offset + have)) {
      gathered_.resize(row_bytes_);
      std::uint64_t got = 0;
      while (got < row_bytes_) {
        // Starts again from the row's first byte, so the part already seen is copied as well.
        const std::size_t more = window_.bytes_at(offset + got, row_bytes_ - got, data);
        if (more == 0) break;
        std::copy(data, data + more, gathered_.begin() + static_cast<std::ptrdiff_t>(got));
        got += more;
      }
      // Rounded down to whole pixels: 100 bytes of 3-byte pixels count as 33.
      pixels = static_cast<std::uint32_t>(got / pixel_bytes_);
      if (got < row_bytes_) ended_ = true;
      return gathered_.data();
    }
    // Nothing follows these bytes in the file, so they are handed out in place, or not at all if
    // they hold no whole pixel.
    pixels = static_cast<std::uint32_t>(have / pixel_bytes_);
    ended_ = true;
    return pixels > 0 ? data : nullptr;
  }

 private:
  const std::uint8_t* end() {
    ended_ = true;
    return nullptr;
  }

  PixelLayout layout_;
  SampleForm form_;
  // Must stay declared before `pixel_bytes_` and `window_`, whose initialisers use it.
  std::uint64_t row_bytes_;
  std::uint64_t pixel_bytes_;
  // Counts the rows asked for from this layout, not rows of the whole picture.
  std::uint64_t row_ = 0;
  bool ended_ = false;
  std::vector<std::uint8_t> gathered_;
  FileWindow window_;
};

}  // namespace

std::unique_ptr<SampleRows> stored_sample_rows(BitmapFile& file, const PixelLayout& layout,
                                               const PixelForm& form, std::size_t block_bytes) {
  return std::make_unique<StoredRows>(file, layout, form, block_bytes);
}

// A row of samples, gathered where the read blocks cut it.
std::uint64_t pnm_reader_bytes(const PixelForm& form, const PixelLayout& layout) {
  return sample_row_bytes(form.sample, layout.width);
}

}  // namespace lumeter
