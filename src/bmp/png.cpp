// PNG pictures through libpng: grey of 1 to 16 bits, grey with alpha, RGB
// and RGBA of 8 and 16 bits, palettes, interlaced or not.
//
// libpng reports an error by a long jump back to the setjmp of its caller.
// Every call that can fail is made from a function of its own that holds
// nothing with a destructor, so that the jump skips no C++ object.
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bmp/file_window.h"
#include "bmp/picture_kinds.h"
#include "bmp/pixel_scanner.h"

namespace lumeter {
namespace {

// What libpng reads: `head`, the signature and the chunks before the
// picture data that it is to see, ending with the first picture data
// chunk's header, then the file from `resume` on, front to back. The head
// is read once by scan_head, which passes over the other chunks before the
// picture data: a pipe is read once, and the head is handed to every
// reading of the picture again.
struct Source {
  const std::vector<std::uint8_t>* head = nullptr;
  std::uint64_t resume = 0;
  FileWindow* window = nullptr;
  // Where libpng stands in what it reads, and whether it has read the file
  // past the head.
  std::uint64_t offset = 0;
  bool read_file = false;
};

// The message read_bytes gives up with at the end of the file.
constexpr const char* kFileEnds = "the file ends";

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  Source& source = *static_cast<Source*>(png_get_io_ptr(png));
  while (length > 0 && source.offset < source.head->size()) {
    const std::size_t used = std::min<std::size_t>(
        length, source.head->size() - static_cast<std::size_t>(source.offset));
    std::memcpy(out, source.head->data() + source.offset, used);
    out += used;
    length -= used;
    source.offset += used;
  }
  while (length > 0) {
    source.read_file = true;
    const std::uint64_t at = source.resume + (source.offset - source.head->size());
    const std::uint8_t* data = nullptr;
    const std::size_t have =
        source.window->past_end(at) ? 0 : source.window->bytes_at(at, length, data);
    if (have == 0) png_error(png, kFileEnds);
    const std::size_t used = std::min<std::size_t>(have, length);
    std::memcpy(out, data, used);
    out += used;
    length -= used;
    source.offset += used;
  }
}

// The most a head may hold of palettes and transparency, and so the most a
// pipe keeps of a PNG (valid ones hold about 1 kB).
constexpr std::size_t kMostHeadBytes = std::size_t{1} << 20;

// The head libpng is to read first (see Source): the signature, the header
// chunk, palettes and transparency, and the first chunk header of another
// kind. Other ancillary chunks before the picture data (text, colour
// profiles, private chunks), which lumeter does not use, are passed over
// unread, as libpng passes over one it does not know. libpng judges
// everything else from the file itself: the scan ends at a chunk libpng
// refuses (a name not of letters, a length past 2^31 - 1, an unknown
// critical chunk), at a first chunk that is not the header, or where the
// head would pass kMostHeadBytes.
struct Head {
  std::vector<std::uint8_t> bytes;
  std::uint64_t resume = 0;
};

Head scan_head(BitmapFile& file) {
  Head head;
  const auto take = [&](std::uint64_t offset, std::size_t length) {
    const std::size_t at = head.bytes.size();
    head.bytes.resize(at + length);
    const std::size_t got = file.read_at(offset, head.bytes.data() + at, length);
    head.bytes.resize(at + got);
    head.resume = offset + got;
    return got == length;
  };
  if (!take(0, 8) || png_sig_cmp(head.bytes.data(), 0, 8) != 0) return head;
  std::uint64_t offset = 8;
  for (bool first = true;; first = false) {
    std::uint8_t header[8];
    const std::size_t got = file.read_at(offset, header, sizeof header);
    if (got < sizeof header) {
      head.bytes.insert(head.bytes.end(), header, header + got);
      head.resume = offset + got;
      return head;
    }
    const std::uint64_t length = png_get_uint_32(header);
    const std::string type(reinterpret_cast<const char*>(header) + 4, 4);
    const bool letters = std::all_of(type.begin(), type.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    const bool judged = letters && length <= PNG_UINT_31_MAX;
    const bool ancillary = (header[4] & 0x20) != 0;
    if (judged && !first && ancillary && type != "tRNS") {
      offset += 12 + length;
      continue;
    }
    const bool kept = judged && (first ? type == "IHDR" : type == "PLTE" || type == "tRNS") &&
                      head.bytes.size() + 12 + length <= kMostHeadBytes;
    head.bytes.insert(head.bytes.end(), header, header + sizeof header);
    head.resume = offset + sizeof header;
    if (!kept || !take(offset + sizeof header, static_cast<std::size_t>(length) + 4)) return head;
    offset += 12 + length;
  }
}

// What libpng said when it gave up last, kept where the error pointer of
// the reader points: a fixed array, as nothing is to allocate before the
// jump back.
struct LastError {
  char text[160] = {};
};

[[noreturn]] void quiet_error(png_structp png, png_const_charp message) {
  if (auto* last = static_cast<LastError*>(png_get_error_ptr(png))) {
    std::snprintf(last->text, sizeof last->text, "%s", message != nullptr ? message : "");
  }
  png_longjmp(png, 1);
}

void quiet_warning(png_structp, png_const_charp) {}

// The header's fields, as read_header finds them.
struct Header {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  bool grey_palette = false;
  // A palette with transparency: libpng expands it to red, green, blue and
  // alpha.
  bool palette_alpha = false;
};

// A libpng reader of a file, with its info; freed with it.
class Png {
 public:
  explicit Png(BitmapFile& file) : window_(file, 64 << 10, false) {
    source_.window = &window_;
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &last_error_, quiet_error, quiet_warning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;
  ~Png() { png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr); }

  // What libpng is to read (see Source), before read_header.
  void read_from(const std::vector<std::uint8_t>& head, std::uint64_t resume) {
    source_.head = &head;
    source_.resume = resume;
  }
  // Whether libpng has read the file past the head.
  bool read_file() const { return source_.read_file; }

  // Reads the header and sets up the transformations that hand out rows of
  // 8- or 16-bit samples, alpha kept (and skipped by the caller). False when
  // libpng gives up.
  bool read_header(Header& header) {
    if (png_ == nullptr || info_ == nullptr || source_.head == nullptr) return false;
    return read_header_jumping(png_, info_, &source_, &header);
  }
  // Tells libpng that the rows are wanted, and how long one is.
  bool start_rows(std::size_t& row_bytes, int& passes) {
    return start_rows_jumping(png_, info_, &row_bytes, &passes);
  }
  bool read_row(std::uint8_t* row) { return read_row_jumping(png_, row); }
  // Why libpng gave up last: the file's end, or its word on the data
  // (a chunk's failed check, a broken compressed stream).
  std::string why_stopped() const {
    if (last_error_.text[0] == '\0' || std::strcmp(last_error_.text, kFileEnds) == 0) {
      return SampleRows::kCutShort;
    }
    return std::string("the picture data is corrupt (") + last_error_.text + ")";
  }

 private:
  static bool read_header_jumping(png_structp png, png_infop info, Source* source, Header* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, source, read_bytes);
    png_read_info(png, info);
    png_get_IHDR(png, info, &header->width, &header->height, &header->depth, &header->colour,
                 &header->interlace, nullptr, nullptr);
    if (header->colour == PNG_COLOR_TYPE_PALETTE) {
      png_colorp palette = nullptr;
      int entries = 0;
      header->grey_palette = true;
      if (png_get_PLTE(png, info, &palette, &entries) != 0) {
        for (int i = 0; i < entries; ++i) {
          header->grey_palette = header->grey_palette && palette[i].red == palette[i].green &&
                                 palette[i].green == palette[i].blue;
        }
      }
      png_set_palette_to_rgb(png);
      header->palette_alpha = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    } else if (header->depth < 8) {
      // Grey levels of 1, 2 and 4 bits, a byte each, unscaled.
      png_set_packing(png);
    }
    if (header->depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    return true;
  }

  static bool start_rows_jumping(png_structp png, png_infop info, std::size_t* row_bytes,
                                 int* passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *row_bytes = png_get_rowbytes(png, info);
    return true;
  }

  static bool read_row_jumping(png_structp png, std::uint8_t* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
  }

  FileWindow window_;
  Source source_;
  LastError last_error_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

FormResult refused(std::string why) { return {std::nullopt, {}, std::move(why), 1, {}}; }

int samples_of(int colour) {
  switch (colour) {
    case PNG_COLOR_TYPE_GRAY:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 3;
  }
}

}  // namespace

FormResult read_png_form(BitmapFile& file) {
  Png png(file);
  Head head = scan_head(file);
  png.read_from(head.bytes, head.resume);
  Header header;
  if (!png.read_header(header)) return refused("bitmap form not supported (PNG header)");
  // A pipe's bytes past the head are read once, by the pass.
  if (png.read_file() && !file.seekable()) {
    return refused("a PNG's palette and transparency over 1 MiB cannot be read from a pipe");
  }
  if (header.width < 1 || header.height < 1 || header.width > INT32_MAX ||
      header.height > INT32_MAX) {
    return refused("image size not supported");
  }
  if (const std::optional<std::uint64_t> size = file.known_size()) {
    // The picture data lies after the head: it can hold no more rows than
    // that many Deflate bytes decode to, each stored row at least its
    // packed samples (and a filter byte, but for the passes of an
    // interlaced picture, whose rows are narrower).
    const std::uint64_t coded = *size > head.resume ? *size - head.resume : 0;
    const int channels = header.colour == PNG_COLOR_TYPE_PALETTE ? 1 : samples_of(header.colour);
    const std::uint64_t row =
        std::uint64_t{header.width} * static_cast<unsigned>(channels * header.depth) / 8 +
        (header.interlace == PNG_INTERLACE_NONE ? 1 : 0);
    const std::uint64_t held = (most_decoded_bytes(Coding::deflate, coded) + kCodedSlackBytes) /
                               std::max<std::uint64_t>(row, 1);
    if (held < header.height) return refused(claim_cut_short(held, header.height));
  }
  FormResult result;
  PixelForm form;
  form.kind = PictureKind::png;
  form.sample.samples = header.palette_alpha ? 4 : samples_of(header.colour);
  form.sample.bits = header.depth == 16 ? 16 : 8;
  form.sample.big_endian = header.depth == 16 && std::endian::native == std::endian::big;
  form.sample.greatest = header.colour == PNG_COLOR_TYPE_PALETTE
                             ? 255
                             : static_cast<std::uint32_t>((1u << header.depth) - 1);
  form.sample.grey_palette = header.grey_palette;
  form.sample.interlaced = header.interlace != PNG_INTERLACE_NONE;
  form.bits_per_pixel = form.sample.samples * form.sample.bits;
  result.form = form;
  result.layout.data_offset = 0;
  result.layout.width = header.width;
  result.layout.height = header.height;
  result.layout.top_down = true;
  result.form->sample.png_head = std::move(head.bytes);
  result.form->sample.png_resume = head.resume;
  return result;
}

namespace {

class PngRows final : public SampleRows {
 public:
  PngRows(BitmapFile& file, const PixelLayout& layout, const PixelForm& form)
      : head_(form.sample.png_head), png_(file), height_(layout.height), width_(layout.width) {
    png_.read_from(head_, form.sample.png_resume);
    Header header;
    std::size_t row_bytes = 0;
    int passes = 1;
    ok_ = png_.read_header(header) && header.width == layout.width &&
          header.height == layout.height && png_.start_rows(row_bytes, passes);
    if (!ok_) return;
    row_bytes_ = row_bytes;
    if (!form.sample.interlaced) {
      buffer_.resize(row_bytes);
      return;
    }
    // Interlaced rows come in passes over the whole picture: it is held.
    whole_.resize(row_bytes * layout.height);
    for (int pass = 0; pass < passes && ok_; ++pass) {
      for (std::uint32_t r = 0; r < layout.height && ok_; ++r) {
        ok_ = png_.read_row(whole_.data() + std::size_t{r} * row_bytes);
      }
    }
  }

  const std::uint8_t* next_row(std::uint32_t& pixels) override {
    pixels = 0;
    if (!ok_ || row_ >= height_) return nullptr;
    const std::uint32_t r = row_++;
    if (!whole_.empty()) {
      pixels = width_;
      return whole_.data() + std::size_t{r} * row_bytes_;
    }
    ok_ = png_.read_row(buffer_.data());
    if (!ok_) return nullptr;
    pixels = width_;
    return buffer_.data();
  }

  std::string why_cut() const override { return png_.why_stopped(); }

 private:
  const std::vector<std::uint8_t> head_;
  Png png_;
  std::uint32_t height_, width_;
  std::size_t row_bytes_ = 0;
  std::uint32_t row_ = 0;
  bool ok_ = false;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> whole_;
};

}  // namespace

std::unique_ptr<SampleRows> png_sample_rows(BitmapFile& file, const PixelLayout& layout,
                                            const PixelForm& form, std::size_t) {
  return std::make_unique<PngRows>(file, layout, form);
}

namespace {

// What libpng holds beside its rows (inflate's state and window, its read
// buffer) and the block it reads the file through.
constexpr std::uint64_t kPngFixedBytes = std::uint64_t{128} << 10;

}  // namespace

std::uint64_t png_reader_bytes(const PixelForm& form, const PixelLayout& layout) {
  const SampleForm& s = form.sample;
  const std::uint64_t row = sample_row_bytes(s, layout.width);
  // libpng's row and the row before it, as it reads them (a palette's
  // indexes, at most as wide as the row it hands out), and ours.
  return (s.interlaced ? row * layout.height : row) + 2 * (row + 1) + kPngFixedBytes;
}

}  // namespace lumeter
