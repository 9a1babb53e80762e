// TIFF pictures through libtiff: every page a picture of its own, of 8- or
// 16-bit unsigned grey or RGB samples (alpha and other extra samples
// ignored), uncompressed or coded with LZW, Deflate or PackBits, in strips
// or tiles, either byte order. Uncompressed strips are read as stored, in
// large blocks; libtiff decodes the rest.
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bmp/picture_kinds.h"

namespace lumeter {
namespace {

// What libtiff reads through: the file by offset, its header as `header`
// shows it when `header_bytes` is not 0.
struct Handle {
  BitmapFile* file = nullptr;
  std::uint64_t position = 0;
  std::uint64_t size = 0;
  std::array<std::uint8_t, 16> header{};
  std::size_t header_bytes = 0;
  // Whether a read found the file ending before the bytes it asked for.
  bool short_read = false;
};

tmsize_t read_proc(thandle_t h, void* out, tmsize_t length) {
  Handle& handle = *static_cast<Handle*>(h);
  if (length <= 0) return 0;
  auto* bytes = static_cast<std::uint8_t*>(out);
  const std::size_t got =
      handle.file->read_at(handle.position, bytes, static_cast<std::size_t>(length));
  for (std::uint64_t at = handle.position; at < handle.position + got && at < handle.header_bytes;
       ++at) {
    bytes[at - handle.position] = handle.header[at];
  }
  handle.position += got;
  if (got < static_cast<std::size_t>(length)) handle.short_read = true;
  return static_cast<tmsize_t>(got);
}

// Makes `handle` show the file with its first directory at `offset`: the
// header's pointer to it rewritten, in the file's byte order, 4 bytes at
// offset 4 in a classic TIFF, 8 at offset 8 in a BigTIFF. libtiff then opens
// that page at once; its own way there, TIFFSetSubDirectory, goes down the
// whole list of directories first, from the first, so that opening each
// page of a stack in turn would cost the square of its pages. False for a
// file that is neither.
bool start_at_directory(Handle& handle, std::uint64_t offset) {
  std::array<std::uint8_t, 16> header{};
  if (handle.file->read_at(0, header.data(), header.size()) < 8) return false;
  const bool little = header[0] == 'I' && header[1] == 'I';
  if (!little && !(header[0] == 'M' && header[1] == 'M')) return false;
  const unsigned version = little ? header[2] | header[3] << 8 : header[2] << 8 | header[3];
  std::size_t at = 4, width = 4;
  if (version == 43) {
    at = 8;
    width = 8;
  } else if (version != 42 || offset > 0xffffffffu) {
    return false;
  }
  for (std::size_t i = 0; i < width; ++i) {
    const auto byte = static_cast<std::uint8_t>(offset >> (8 * i));
    header[little ? at + i : at + width - 1 - i] = byte;
  }
  handle.header = header;
  handle.header_bytes = at + width;
  return true;
}
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }
toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
  Handle& handle = *static_cast<Handle*>(h);
  if (whence == SEEK_CUR) offset += handle.position;
  if (whence == SEEK_END) offset += handle.size;
  handle.position = offset;
  return offset;
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<Handle*>(h)->size; }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A TIFF file opened by libtiff, closed with it; its errors are not printed.
// With `directory` (not 0), opened at the page whose directory starts there.
class Tiff {
 public:
  explicit Tiff(BitmapFile& file, std::uint64_t directory = 0) {
    handle_.file = &file;
    if (const std::optional<BitmapFile::Version> version = file.version()) {
      handle_.size = static_cast<std::uint64_t>(version->size);
    } else {
      // A file in memory: its size is where reading finds no more bytes.
      std::uint64_t low = 0, high = std::uint64_t{1} << 40;
      std::uint8_t byte;
      while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (file.read_at(mid, &byte, 1) == 1) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      handle_.size = low;
    }
    if (directory != 0 && !start_at_directory(handle_, directory)) return;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return;
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    // No single buffer of a hostile file beyond this.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t{256} << 20);
    tiff_ = TIFFClientOpenExt("picture", "rm", &handle_, read_proc, write_proc, seek_proc,
                              close_proc, size_proc, map_proc, unmap_proc, options);
    TIFFOpenOptionsFree(options);
  }
  Tiff(const Tiff&) = delete;
  Tiff& operator=(const Tiff&) = delete;
  ~Tiff() {
    if (tiff_ != nullptr) TIFFClose(tiff_);
  }
  TIFF* get() const { return tiff_; }
  bool short_read() const { return handle_.short_read; }

 private:
  Handle handle_;
  TIFF* tiff_ = nullptr;
};

FormResult refused(std::string why) { return {std::nullopt, {}, std::move(why), 1, {}}; }

// The pages of a file looked for at most, and the bytes of a tile.
constexpr std::size_t kMostPages = 1000000;
constexpr std::uint64_t kMostTileBytes = std::uint64_t{16} << 20;
std::string unsupported(const std::string& what) {
  return "bitmap form not supported (TIFF " + what + ")";
}

std::string compression_name(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      return "CCITT";
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG:
      return "JPEG";
    case COMPRESSION_LZMA:
      return "LZMA";
    case COMPRESSION_ZSTD:
      return "ZSTD";
    case COMPRESSION_WEBP:
      return "WebP";
    default:
      return std::to_string(compression);
  }
}

Coding coding_of(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_PACKBITS:
      return Coding::packbits;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return Coding::deflate;
    case COMPRESSION_LZW:
      return Coding::lzw;
    default:
      return Coding::none;
  }
}

std::uint64_t file_size(BitmapFile& file) {
  const std::optional<std::uint64_t> size = file.known_size();
  return size ? *size : UINT64_MAX;
}

// The coded bytes of strip or tile `strile` that lie in a file of `size`
// bytes.
std::uint64_t coded_bytes(TIFF* t, std::uint32_t strile, std::uint64_t size) {
  const std::uint64_t offset = TIFFGetStrileOffset(t, strile);
  const std::uint64_t count = TIFFGetStrileByteCount(t, strile);
  return offset >= size ? 0 : std::min(count, size - offset);
}

// The most rows a strip whose coded bytes are `coded` can hold.
std::uint64_t rows_held(Coding coding, std::uint64_t coded, std::uint64_t row_bytes) {
  return most_decoded_bytes(coding, coded) / std::max<std::uint64_t>(row_bytes, 1);
}

// Sets what a page decoded by libtiff holds: its coding, its largest coded
// strip or tile and the rows a decoded strip is held for. Returns the
// refusal of a page whose compressed strips or tiles, all together, cannot
// hold the rows it claims (with a little slack), else "".
std::string held_rows(TIFF* t, std::uint64_t size, std::uint32_t width, std::uint32_t height,
                      std::uint16_t compression, SampleForm& sample) {
  sample.coding = coding_of(compression);
  const std::uint64_t row_bytes = sample_row_bytes(sample, width);
  const std::uint32_t striles = TIFFIsTiled(t) != 0 ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  std::uint64_t total = 0, most = 0, most_held = 0;
  for (std::uint32_t s = 0; s < striles; ++s) {
    const std::uint64_t coded = coded_bytes(t, s, size);
    // Each stream decodes on its own: its bound holds a little beyond the
    // ratio, counted once a stream.
    total += most_decoded_bytes(sample.coding, coded);
    most = std::max(most, coded);
    most_held = std::max(most_held, rows_held(sample.coding, coded, row_bytes));
  }
  sample.most_coded_bytes = most;
  sample.strip_rows_held =
      sample.tile_width != 0
          ? 0
          : static_cast<std::uint32_t>(std::min<std::uint64_t>(sample.rows_per_strip, most_held));
  // Rows stored as they are but cut short are missing, as in any other
  // uncompressed picture.
  if (sample.coding == Coding::none) return "";
  const std::uint64_t held = (total + kCodedSlackBytes) / std::max<std::uint64_t>(row_bytes, 1);
  return held < height ? claim_cut_short(held, height) : "";
}

// The directories libtiff goes down with one handle: it keeps two maps of
// every directory a handle has read, against loops, some 80 bytes a page.
constexpr std::size_t kDirectoriesAtOnce = 4096;

// Every page's directory, from the first, which `first` has open, as
// libtiff goes down the file's list of them, to the end of the list, a
// directory it cannot read, or a loop. A fresh handle goes on from the last
// directory every kDirectoriesAtOnce pages, so that libtiff's maps stay
// small; a loop back to a directory an earlier handle read is found in the
// list itself (Brent's way: a directory kept at each power of two of
// steps, each later one compared with it), and the list cut before the
// directory met again.
std::vector<std::uint64_t> directories(BitmapFile& file, TIFF* first) {
  std::vector<std::uint64_t> offsets{TIFFCurrentDirOffset(first)};
  std::optional<Tiff> later;
  TIFF* t = first;
  std::size_t read = 1;  // by the handle t
  std::uint64_t kept = offsets[0];
  std::size_t power = 1, steps = 0;  // since `kept`
  while (offsets.size() < kMostPages) {
    if (read == kDirectoriesAtOnce) {
      later.reset();
      later.emplace(file, offsets.back());
      t = later->get();
      if (t == nullptr) break;
      read = 1;
    }
    if (TIFFReadDirectory(t) == 0) break;
    ++read;
    const std::uint64_t at = TIFFCurrentDirOffset(t);
    ++steps;
    if (at == kept) {
      // A loop of `steps` directories: the list up to the first directory
      // that comes round again.
      offsets.push_back(at);
      std::size_t start = 0;
      while (offsets[start] != offsets[start + steps]) ++start;
      offsets.resize(start + steps);
      break;
    }
    offsets.push_back(at);
    if (steps == power) {
      kept = at;
      power *= 2;
      steps = 0;
    }
  }
  offsets.shrink_to_fit();
  return offsets;
}

}  // namespace

FormResult read_tiff_form(BitmapFile& file, std::uint32_t page, std::uint64_t page_offset) {
  if (!file.seekable()) return refused("a TIFF file cannot be read from a pipe");
  Tiff tiff(file, page_offset);
  TIFF* t = tiff.get();
  if (t == nullptr) return refused(unsupported(page_offset != 0 ? "directory" : "header"));
  std::vector<std::uint64_t> offsets;
  if (page_offset != 0) {
    offsets.push_back(page_offset);
  } else {
    offsets = directories(file, t);
    if (page >= offsets.size() || TIFFSetSubDirectory(t, offsets[page]) == 0) {
      return refused("no picture " + std::to_string(page + 1) + " in the file");
    }
  }
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, format = SAMPLEFORMAT_UINT, samples = 1, photometric = 0,
                planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  const bool has_photometric = TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) {
    return refused("image size not supported");
  }
  const std::string bits_text = std::to_string(bits) + "-bit";
  if (format == SAMPLEFORMAT_IEEEFP) return refused(unsupported(bits_text + " float"));
  if (format == SAMPLEFORMAT_INT) return refused(unsupported(bits_text + " signed"));
  if (format != SAMPLEFORMAT_UINT) return refused(unsupported(bits_text + " complex"));
  if (bits != 8 && bits != 16) return refused(unsupported(bits_text));
  if (!has_photometric) photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
      if (samples > 2) return refused(unsupported(std::to_string(samples) + " grey samples"));
      break;
    case PHOTOMETRIC_RGB:
      if (samples < 3 || samples > 4) {
        return refused(unsupported(std::to_string(samples) + " RGB samples"));
      }
      break;
    case PHOTOMETRIC_MINISWHITE:
      return refused(unsupported("white-is-zero"));
    case PHOTOMETRIC_PALETTE:
      return refused(unsupported("palette"));
    case PHOTOMETRIC_SEPARATED:
      return refused(unsupported("CMYK"));
    case PHOTOMETRIC_YCBCR:
      return refused(unsupported("YCbCr"));
    default:
      return refused(unsupported("photometric " + std::to_string(photometric)));
  }
  if (planar != PLANARCONFIG_CONTIG) return refused(unsupported("separate planes"));
  if (compression != COMPRESSION_NONE && compression != COMPRESSION_LZW &&
      compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE &&
      compression != COMPRESSION_PACKBITS) {
    return refused(unsupported(compression_name(compression) + " compression"));
  }

  PixelForm form;
  form.kind = PictureKind::tiff;
  SampleForm& sample = form.sample;
  sample.samples = samples;
  sample.bits = bits;
  sample.page = page;
  sample.page_offset = page_offset != 0 ? page_offset : offsets[page];
  std::uint16_t greatest = 0;
  sample.greatest = TIFFGetField(t, TIFFTAG_MAXSAMPLEVALUE, &greatest) == 1 && greatest > 0
                        ? greatest
                        : (1u << bits) - 1;
  form.bits_per_pixel = samples * bits;
  if (TIFFIsTiled(t) != 0) {
    std::uint32_t tile_width = 0, tile_height = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_width);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &tile_height);
    // A tile beyond this is no camera's, and would be held whole.
    if (tile_width == 0 || tile_height == 0 ||
        static_cast<std::uint64_t>(TIFFTileSize64(t)) > kMostTileBytes) {
      return refused(unsupported("tiles"));
    }
    sample.tile_width = tile_width;
    sample.tile_height = tile_height;
  } else {
    std::uint32_t rows_per_strip = height;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, height);
    sample.rows_per_strip = rows_per_strip;
  }
  if (TIFFIsTiled(t) == 0 && compression == COMPRESSION_NONE) {
    // Strips stored as they are, each holding its rows whole: read directly.
    const std::uint32_t rows_per_strip = sample.rows_per_strip;
    const std::uint64_t strips = (std::uint64_t{height} + rows_per_strip - 1) / rows_per_strip;
    const std::uint64_t row_bytes = sample_row_bytes(sample, width);
    std::uint64_t* strip_offsets = nullptr;
    std::uint64_t* counts = nullptr;
    if (TIFFNumberOfStrips(t) == strips &&
        TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &strip_offsets) == 1 &&
        TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1 && strip_offsets != nullptr &&
        counts != nullptr) {
      bool whole = true;
      for (std::uint64_t s = 0; s < strips && whole; ++s) {
        const std::uint64_t rows =
            std::min<std::uint64_t>(rows_per_strip, height - s * rows_per_strip);
        whole = counts[s] >= rows * row_bytes;
      }
      if (whole) {
        sample.strip_offsets.assign(strip_offsets, strip_offsets + strips);
        sample.rows_per_strip = rows_per_strip;
        sample.big_endian = bits == 16 && TIFFIsBigEndian(t) != 0;
      }
    }
  }
  if (sample.strip_offsets.empty()) {
    // libtiff hands out its decoded samples in the machine's byte order.
    sample.big_endian = bits == 16 && std::endian::native == std::endian::big;
    const std::string cut = held_rows(t, file_size(file), width, height, compression, sample);
    if (!cut.empty()) return refused(cut);
  }
  FormResult result;
  result.form = std::move(form);
  result.layout.data_offset = 0;
  result.layout.width = width;
  result.layout.height = height;
  result.layout.top_down = true;
  result.pages = static_cast<std::uint32_t>(offsets.size());
  if (page_offset == 0) result.page_offsets = std::move(offsets);
  return result;
}

namespace {

class TiffRows final : public SampleRows {
 public:
  TiffRows(BitmapFile& file, const PixelLayout& layout, const PixelForm& form)
      : tiff_(file, form.sample.page_offset),
        form_(form.sample),
        width_(layout.width),
        height_(layout.height) {
    TIFF* t = tiff_.get();
    ok_ = t != nullptr;
    if (!ok_) return;
    row_bytes_ = sample_row_bytes(form_, width_);
    if (form_.tile_width == 0) {
      // Whole strips: libtiff then decodes with libdeflate where it has it.
      std::uint32_t rows = height_;
      TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows);
      rows_per_strip_ = std::clamp<std::uint32_t>(rows, 1, height_);
      ok_ = static_cast<std::uint64_t>(TIFFStripSize64(t)) >= row_bytes_ * rows_per_strip_ ||
            height_ <= rows_per_strip_;
      // No more of a strip is held than its coded bytes can hold.
      size_ = file_size(file);
      const std::uint32_t held =
          std::clamp<std::uint32_t>(form_.strip_rows_held, 1, rows_per_strip_);
      if (ok_) buffer_.resize(static_cast<std::size_t>(row_bytes_ * held));
      return;
    }
    tile_bytes_ = static_cast<std::uint64_t>(TIFFTileSize64(t));
    const std::uint64_t tile_row_bytes = sample_row_bytes(form_, form_.tile_width);
    ok_ = tile_bytes_ >= tile_row_bytes * form_.tile_height;
    if (!ok_) return;
    tile_.resize(static_cast<std::size_t>(tile_bytes_));
    // The band holds the rows of a row of tiles that lie in the picture.
    band_.resize(static_cast<std::size_t>(row_bytes_ * std::min(form_.tile_height, height_)));
  }

  std::string why_cut() const override {
    return tiff_.short_read() || cut_ ? kCutShort : "the coded picture data is corrupt";
  }

  const std::uint8_t* next_row(std::uint32_t& pixels) override {
    pixels = 0;
    if (!ok_ || row_ >= height_) return nullptr;
    const std::uint32_t r = row_++;
    TIFF* t = tiff_.get();
    if (form_.tile_width == 0) {
      const std::uint32_t in_strip = r % rows_per_strip_;
      if (in_strip == 0) {
        const std::uint32_t strip = r / rows_per_strip_;
        // The rows of the strip that its coded bytes can hold: the rest
        // are cut off, and so every row after them.
        const std::uint64_t held =
            rows_held(form_.coding, coded_bytes(t, strip, size_), row_bytes_);
        strip_rows_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            {rows_per_strip_, height_ - r, held, buffer_.size() / row_bytes_}));
        cut_ = strip_rows_ < std::min(rows_per_strip_, height_ - r);
        const tmsize_t want = static_cast<tmsize_t>(row_bytes_ * strip_rows_);
        ok_ = strip_rows_ > 0 && TIFFReadEncodedStrip(t, strip, buffer_.data(), want) == want;
        if (!ok_) return nullptr;
      }
      if (in_strip >= strip_rows_) {
        ok_ = false;
        return nullptr;
      }
      pixels = width_;
      return buffer_.data() + std::size_t{in_strip} * row_bytes_;
    }
    const std::uint32_t in_band = r % form_.tile_height;
    if (in_band == 0 && !read_band(r)) {
      ok_ = false;
      return nullptr;
    }
    pixels = width_;
    return band_.data() + std::size_t{in_band} * row_bytes_;
  }

 private:
  // The row of tiles from picture row `top` on, into the band.
  bool read_band(std::uint32_t top) {
    TIFF* t = tiff_.get();
    const std::uint64_t pixel_bytes = sample_row_bytes(form_, 1);
    const std::uint64_t tile_row_bytes = pixel_bytes * form_.tile_width;
    const std::uint32_t rows = std::min(form_.tile_height, height_ - top);
    for (std::uint32_t x = 0; x < width_; x += form_.tile_width) {
      if (TIFFReadTile(t, tile_.data(), x, top, 0, 0) < 0) return false;
      const std::uint64_t columns = std::min<std::uint64_t>(form_.tile_width, width_ - x);
      for (std::uint32_t k = 0; k < rows; ++k) {
        std::memcpy(band_.data() + k * row_bytes_ + x * pixel_bytes,
                    tile_.data() + k * tile_row_bytes, columns * pixel_bytes);
      }
    }
    return true;
  }

  Tiff tiff_;
  SampleForm form_;
  std::uint32_t width_, height_;
  std::uint64_t row_bytes_ = 0, tile_bytes_ = 0;
  std::uint32_t rows_per_strip_ = 1;
  // The file's size, and the rows of the strip at hand that were decoded
  // (fewer than its rows when its coded bytes cannot hold them all: cut_).
  std::uint64_t size_ = UINT64_MAX;
  std::uint32_t strip_rows_ = 0;
  bool cut_ = false;
  std::uint32_t row_ = 0;
  bool ok_ = false;
  std::vector<std::uint8_t> buffer_, tile_, band_;
};

}  // namespace

std::unique_ptr<SampleRows> tiff_sample_rows(BitmapFile& file, const PixelLayout& layout,
                                             const PixelForm& form, std::size_t block_bytes) {
  if (!form.sample.strip_offsets.empty()) {
    return stored_sample_rows(file, layout, form, block_bytes);
  }
  return std::make_unique<TiffRows>(file, layout, form);
}

namespace {

// What libtiff's decoders hold (inflate's, LZW's tables).
constexpr std::uint64_t kTiffFixedBytes = std::uint64_t{128} << 10;

}  // namespace

std::uint64_t tiff_reader_bytes(const PixelForm& form, const PixelLayout& layout) {
  const SampleForm& s = form.sample;
  const std::uint64_t row = sample_row_bytes(s, layout.width);
  if (s.tile_width == 0 && s.strip_offsets.empty()) {
    // A decoded strip is held for the rows its coded bytes can hold.
    return row * std::max<std::uint32_t>(s.strip_rows_held, 1) + s.most_coded_bytes +
           kTiffFixedBytes;
  }
  if (s.tile_width != 0) {
    return row * std::min(s.tile_height, layout.height) +
           sample_row_bytes(s, s.tile_width) * s.tile_height + s.most_coded_bytes + kTiffFixedBytes;
  }
  return row;
}

}  // namespace lumeter
