// How the pixels of a bitmap are stored, for every form the command-line mode
// reads (1, 4 and 8 bits with a colour table; 16 and 32 bits, plain or with
// bit fields; 24 bits), and a reader that turns its stored rows into
// intensities one row at a time. The dialogue reads 24 bits only, with
// PixelScanner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bmp/bitmap_file.h"
#include "bmp/header.h"
#include "bmp/pixel_scanner.h"

namespace lumeter {

// What an intensity is made of: the sum of the red, green and blue values
// (0 to 765), one of them (0 to 255), or the grey level of a grey picture
// (0 to 255: its red, which equals the others).
enum class Channel { sum, red, green, blue, grey };

// A channel of a 16- or 32-bit pixel: the bits `mask` of its little-endian
// value, `shift` bits up. Its values run from 0 to the top code, mask >> shift.
struct ChannelField {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t top_code() const { return mask >> shift; }
};

// An entry of a colour table: its red, green and blue bytes, -1 each that lies
// past the end of the file.
struct TableEntry {
  int red = 0;
  int green = 0;
  int blue = 0;
};

// What a picture file is, as its first bytes say.
enum class PictureKind { bmp, pnm, png, tiff };

// How a picture's data is coded, for the most it can decode to: stored as
// it is, PackBits, Deflate (zlib) or LZW.
enum class Coding { none, packbits, deflate, lzw };

// The most bytes `coded_bytes` of one stream coded so can decode to: each
// coded byte at most 128/2 bytes of PackBits, 1032 of Deflate (a length of
// 258 in two bits), 8/9 of a 12-bit LZW code of at most 4096 bytes, and a
// little more for where the stream starts and ends.
std::uint64_t most_decoded_bytes(Coding coding, std::uint64_t coded_bytes);

// The most rows of a run-length coded BMP whose codes are `coded_bytes`
// long can reach: the first, and up to 255 more for each 4-byte delta.
std::uint64_t most_run_length_rows(std::uint64_t coded_bytes);

// A picture is refused when its coded data cannot hold the rows it claims,
// before anything is allocated for them, with this reason: "the file is
// cut short: its coded data holds at most 101 of its 100000 rows". A little
// is allowed beyond what most_decoded_bytes gives, kCodedSlackBytes, so that
// small pictures cut short are measured as any other, with their rows
// missing.
inline constexpr std::uint64_t kCodedSlackBytes = std::uint64_t{1} << 20;
std::string claim_cut_short(std::uint64_t rows_held, std::uint64_t rows);

// How the pixels of a PNM, PNG or TIFF picture are stored: rows of samples,
// the first three of a pixel grey or red, green and blue, any further one
// alpha, which is ignored.
struct SampleForm {
  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
  int samples = 1;
  // Each sample's bits as the readers hand them on: 8 or 16.
  int bits = 8;
  // Whether 16-bit samples come most significant byte first.
  bool big_endian = false;
  // A sample's greatest value, where it saturates (a TIFF's MaxSampleValue,
  // else 2^bits - 1; PNM's maxval).
  std::uint32_t greatest = 255;
  // Which picture of the file: a TIFF page, a PNM frame, from 0; where its
  // directory (TIFF) or header (PNM) starts.
  std::uint32_t page = 0;
  std::uint64_t page_offset = 0;
  // PNG: interlaced, so that the picture is decoded whole; a palette of
  // greys only, whose RGB samples are equal.
  bool interlaced = false;
  bool grey_palette = false;
  // PNG: what libpng reads before the file from `png_resume` on: the
  // signature and the chunks before the picture data it is to see.
  std::vector<std::uint8_t> png_head;
  std::uint64_t png_resume = 0;
  // TIFF, uncompressed and in strips: where each strip starts, and its rows,
  // read then as PNM rows are; empty for the library to decode.
  std::vector<std::uint64_t> strip_offsets;
  std::uint32_t rows_per_strip = 0;
  // TIFF: tiles of this size, decoded a row of tiles at a time (0: strips).
  std::uint32_t tile_width = 0, tile_height = 0;
  // TIFF, decoded by the library: how its strips or tiles are coded, the
  // coded bytes of the largest of them (as far as the file holds them),
  // and the most rows a strip's coded bytes can hold (at most
  // rows_per_strip), which its decoded strip is held for.
  Coding coding = Coding::none;
  std::uint64_t most_coded_bytes = 0;
  std::uint32_t strip_rows_held = 0;
};

struct PixelForm {
  PictureKind kind = PictureKind::bmp;
  // Every kind but bmp.
  SampleForm sample;
  // A pixel saturates where a channel reaches this value: the greatest a
  // channel takes (255; 31 or 63 for 16-bit BMP channels), or what
  // --saturation sets. 0: the form's own.
  std::uint32_t saturation = 0;
  // 1, 4, 8, 16, 24 or 32; for the other kinds the bits of a pixel's samples.
  int bits_per_pixel = 24;
  // 1, 4 and 8 bits: the colour table, at most 2^bits entries. An index at or
  // beyond its size counts 0.
  std::vector<TableEntry> colour_table;
  // 16 and 32 bits: red, green and blue (alpha is ignored).
  std::array<ChannelField, 3> channels{};
  // 4 and 8 bits: the rows are run-length coded (RLE4, RLE8), bottom-up.
  bool run_length = false;

  // Whether the picture is stored in grey: a colour table whose entries
  // are all grey, or grey samples.
  bool grey() const;
  // The bits of the samples its intensities are made of, as the readers hand
  // them on: 8 for every BMP form (its channels scale to 0-255), else 8 or 16.
  int sample_bits() const { return kind == PictureKind::bmp ? 8 : sample.bits; }
  // The greatest intensity a pixel can have with `channel`: of the sum, of
  // one channel, or of the grey level.
  std::int64_t greatest_intensity(Channel channel) const;
};

// How the pixels of `file` are stored, from its header (and the colour table
// or bit fields it reads from the file). The caller has checked the signature
// and the size (has_bitmap_signature, size_supported).
//
// Refused, with `form` empty: a compression other than 0 (BI_RGB), than 3
// or 6 (bit fields) with 16 or 32 bits, or than 1 (RLE8) with 8 bits and 2
// (RLE4) with 4 bits in a bottom-up file, is "compressed bitmap not supported";
// then a bit count other than 1, 4, 8, 16, 24 and 32, or bit fields other than
// three 8-bit channels (32 bits) or 5-5-5 and 5-6-5 red, green and blue (16
// bits), is "bitmap form not supported (N bit)". The compression field counts
// only in information headers of 40 bytes or more, as for 24 bits; in the
// 64-byte headers of OS/2, 3 and 4 are Huffman and run-length coded 24 bits,
// refused as compressed.
//
// OS/2 headers (12, 16 and 64 bytes; see read_any_bitmap_header) are read
// where their fields are: the colour table right after them, of 3-byte
// entries after a 12-byte header, and the pixels from bfOffBits on, also
// before offset 54.
//
// Masks: after a 40-byte information header, 12 bytes (16 with alpha, for
// compression 6); in longer ones (52 bytes and more: V2 to V5) at offset 54.
// Masks cut by the end of the file are taken as the plain ones: the pixels
// lie past the end too.
//
// The colour table follows the information header (taken as 40 bytes when it
// is shorter), biClrUsed entries of 4 bytes (blue, green, red, reserved), 0
// meaning 2^bits, more than 2^bits counting as 2^bits. From a pipe, whose
// header bytes are gone by now, or when the file ends inside biClrUsed, the
// table is what lies between the header and bfOffBits.
//
// The layout is pixel_layout_of's. For the forms other than 24 bits, an
// offset that points inside the header, the bit fields or the colour table
// means that the pixel data starts right after them; 24-bit files keep the
// offset the dialogue reads them at. A stored row holds
// bmp::stored_row_bytes(form->bits_per_pixel, layout.width) bytes.
struct FormResult {
  std::optional<PixelForm> form;
  PixelLayout layout;
  std::string refusal;
  // The pictures the file holds: TIFF pages, PNM frames; 1 for the others
  // (and when the picture was sought by its offset). Where each starts.
  std::uint32_t pages = 1;
  std::vector<std::uint64_t> page_offsets{};
};
FormResult read_pixel_form(BitmapFile& file, const BitmapHeader& header);

// How the pixels of a file the command-line mode reads are stored, or why it
// cannot read them: "not a bitmap", "image size not supported", or the
// form's refusal. The kind of file is known from its first bytes: a BMP
// (headers as read_any_bitmap_header reads them, then read_pixel_form), a
// PNG, a TIFF or a binary PGM or PPM; of the last two, picture `page` (from
// 0). A TIFF from a pipe is refused ("a TIFF file cannot be read from a
// pipe"), as the library must seek in it.
//
// With `page_offset` (one of page_offsets of an earlier reading of the same
// file), picture `page` is sought there, the file's other pictures not
// counted: a stack of many pages costs no more to open page by page.
FormResult read_bitmap_form(BitmapFile& file, std::uint32_t page = 0,
                            std::uint64_t page_offset = 0);

// The rows of a PNM, PNG or TIFF picture as stored, top row first: each row
// its samples, form.sample.samples a pixel of form.sample.bits bits.
class SampleRows {
 public:
  virtual ~SampleRows() = default;
  // The next row's samples, valid until the next call, and how many whole
  // pixels of it the file holds (fewer than the width where the file ends
  // or its data breaks off: the rest of the row and every later row are
  // missing). Null with no pixel.
  virtual const std::uint8_t* next_row(std::uint32_t& pixels) = 0;
  // Why the rows ended before the last, once next_row gave fewer pixels
  // than the width: the file's end, or the decoder's refusal of the data.
  virtual std::string why_cut() const { return kCutShort; }

  static constexpr const char* kCutShort = "the file is cut short";
};

// The bytes of a stored row of `form`, `width` pixels wide: a BMP's padded
// to 4 bytes, a picture of samples' as they are; and whether readers of runs
// of its rows may read it in parts side by side (not a run-length stream,
// nor a picture that a library decodes).
std::uint64_t stored_row_bytes(const PixelForm& form, std::uint32_t width);
bool readable_in_parts(const PixelForm& form);

// The bytes a reader of such a picture holds besides its decoded row, for
// the memory check of its pass: a row of samples; libpng's rows and
// inflate state, and a whole interlaced PNG; libtiff's coded strip or tile
// and its decoder's state, the decoded strip (as many rows as its coded
// bytes can hold), a TIFF's tile and row of tiles; a run-length coded BMP's
// row of indexes. 0 for the other BMP forms, read in place.
std::uint64_t sample_rows_bytes(const PixelForm& form, const PixelLayout& layout);

// A run of stored rows that read alike: `rows` consecutive picture rows from
// `first_picture_row` (the top one of them), each with the intensities
// `intensities` and `saturated` saturated pixels. A run of more than one row
// lies wholly past the end of the file, and `missing` says so for a single
// row too: then every intensity is RowReader::missing_value().
struct RowRun {
  std::uint32_t first_picture_row = 0;
  std::uint32_t rows = 0;
  std::span<const std::int32_t> intensities;
  std::uint32_t saturated = 0;
  bool missing = false;
};

// The rows of a picture with a pixel missing, and why the first of them is
// (see RowReader::missing_cause); added up over the readers of its parts.
struct MissingRows {
  std::uint64_t rows = 0;
  std::string cause;
  void add(const MissingRows& more) {
    if (more.rows == 0) return;
    if (rows == 0) cause = more.cause;
    rows += more.rows;
  }
};

// Reads the picture one stored row at a time, in file order, a large block at
// a time, and gives each row's intensities.
//
// Run-length coded rows are decoded as the stream gives them: encoded and
// absolute runs, end of line, end of bitmap and deltas. A run past the end
// of its row is cut there, and a pixel the stream never sets (skipped by a
// delta, or after the end of a line, of the bitmap or of the file in its
// row) is colour table index 0. The rows after the one the stream ends in
// (by the end of bitmap code or of the data), and that row too when the
// stream ends before a word of it, are missing, and next_run gives them as
// one run. Each byte of the stream is looked at once and each pixel set at
// most once, so that no stream costs more than the file's size and the rows
// it reaches.
//
// Past the end of the file a pixel counts -3 with the sum, -1 with one
// channel: a 16- or 32-bit pixel cut by the end as well, and a colour table
// index whose byte is missing. A 24-bit pixel cut by the end counts -1 for
// each missing byte (bmp::cut_pixel_intensity), one channel the byte's value
// or -1. 16-bit channels of value v and top code t scale to 0-255 as
// (v * 255 + t / 2) / t.
//
// A pixel is saturated when one of its channels (only the one read, with a
// single channel) is at its top code before scaling: 255 for bytes and table
// entries, 31 or 63 for 16-bit channels. Bytes past the end never count.
class RowReader {
 public:
  // The bytes a reader of rows `width` pixels wide holds besides its read
  // block: its decoded row, and with `marks` its saturated marks.
  static std::uint64_t held_bytes(std::uint32_t width, bool marks = false) {
    return std::uint64_t{width} * (sizeof(std::int32_t) + (marks ? sizeof(std::uint8_t) : 0));
  }

  RowReader(BitmapFile& file, const PixelLayout& layout, const PixelForm& form, Channel channel);
  // The same, reading `block_bytes` at a time (at least 4).
  RowReader(BitmapFile& file, const PixelLayout& layout, const PixelForm& form, Channel channel,
            std::size_t block_bytes);

  // The next stored row: its picture row (0 = top), the intensities of its
  // width pixels (valid until the next call), and how many of them are
  // saturated. False once every row has been read.
  bool next(std::uint32_t& picture_row, std::span<const std::int32_t>& intensities,
            std::uint32_t& saturated);

  // The same, but once the file is known to end before the next stored row,
  // every row left comes as one run, with no decoding: a header that claims
  // far more rows than the file holds costs no time for the rest. Otherwise
  // a run of the next row.
  bool next_run(RowRun& run);

  // The intensity of a pixel past the end of the file with this channel.
  std::int32_t missing_value() const { return missing_; }

  // The rows given so far with a pixel missing (past the end of the file,
  // after the run-length codes or the decoded data end), and why they are:
  // "the file is cut short", "the run-length codes end the bitmap early",
  // or the decoder's word on corrupt data. Empty while no row is missing.
  std::uint64_t missing_rows() const { return missing_rows_; }
  std::string missing_cause() const;
  MissingRows missing() const { return {missing_rows_, missing_cause()}; }

  // From the next call of next() or next_run() on, whether they also mark
  // which pixels of the row they give are saturated (see saturated_marks).
  // Off at first. The decoding stays as it is: a row without a saturated
  // pixel costs no more, one with some a second look at its stored bytes.
  void mark_saturated(bool on);

  // With marking on, one byte a pixel of the row (or run) last given: 1 where
  // the pixel is saturated, 0 elsewhere, so that the marks add up to its
  // saturated count. A pixel past the end of the file is never saturated,
  // nor is any pixel of a missing run. All 0 until a row is given after
  // marking is turned on; valid until the next call. Empty with marking off.
  std::span<const std::uint8_t> saturated_marks() const { return marks_; }

 private:
  // Run-length coded rows: decodes the stream into the indexes of stored
  // row row_ - 1, which next() then decodes as an 8-bit row; false when the
  // row is missing, the stream having ended before it.
  bool decode_run_length_row();
  // The stream's next byte, -1 past its end.
  int stream_byte() {
    if (stream_have_ == 0 && !refill_stream()) return -1;
    --stream_have_;
    ++stream_offset_;
    return *stream_data_++;
  }
  bool refill_stream();

  // Decodes `count` whole pixels from `bytes`, the first of them pixel `first`
  // of the row, into row_[first ..]; returns the saturated ones among them.
  std::uint32_t decode(const std::uint8_t* bytes, std::uint32_t first, std::uint32_t count);
  // Decodes what the file holds of pixel `pixel` (fewer bytes than a pixel,
  // `present` of them), then counts the rest of the row missing; returns
  // whether pixel `pixel` is saturated, and marks it when so and marking.
  std::uint32_t decode_cut(const std::uint8_t* bytes, std::size_t present, std::uint32_t pixel);
  // decode, and with marking on the marks of those pixels when some are
  // saturated.
  std::uint32_t decode_marked(const std::uint8_t* bytes, std::uint32_t first, std::uint32_t count) {
    const std::uint32_t saturated = decode(bytes, first, count);
    if (saturated > 0 && marking_) mark(bytes, first, count);
    return saturated;
  }
  // Marks the saturated pixels among the `count` whole pixels of `bytes` that
  // decode gave from pixel `first` on, by the same tests.
  void mark(const std::uint8_t* bytes, std::uint32_t first, std::uint32_t count);
  // Notes that marks of pixels [begin, end) may have been set.
  void note_marked(std::uint32_t begin, std::uint32_t end);
  // Puts back to 0 the marks set since they were last cleared.
  void clear_marks();
  // Every row not given yet as one missing run, its top picture row `first`.
  void rest_missing(RowRun& run, std::uint32_t first);
  bool past_end(std::uint64_t offset) const { return window_.past_end(offset); }
  // Byte offset within a row of pixel `pixel`, which starts a byte.
  std::uint64_t byte_of(std::uint32_t pixel) const {
    return std::uint64_t{pixel} * static_cast<std::uint32_t>(bits_) / 8;
  }

  PixelLayout layout_;
  int bits_;
  Channel channel_;
  std::uint64_t row_bytes_;
  // The bytes of a row's pixels, padding left out.
  std::uint64_t pixel_bytes_;
  std::uint32_t row_ = 0;
  std::int32_t missing_;
  std::uint64_t missing_rows_ = 0;
  // 24 bits, one channel: which byte of the pixel.
  int byte_index_ = 0;
  // 1, 4 and 8 bits: each index's intensity and whether it is saturated.
  std::array<std::int32_t, 256> index_value_{};
  std::array<std::uint8_t, 256> index_saturated_{};
  // 16 and 32 bits: the channels (a channel left out has no bits), each
  // value's scaled intensity for 16 bits, and the codes that saturate (a
  // channel left out has one no value reaches).
  std::array<ChannelField, 3> fields_{};
  std::array<std::array<std::int32_t, 64>, 3> scaled_{};
  std::array<std::uint32_t, 3> saturating_{};

  // BMP forms: the value a channel saturates at, when --saturation set it
  // (0: its top code); 24 bits then decode the slow way.
  std::uint32_t level_ = 0;
  std::uint32_t decode_bgr_level(const std::uint8_t* p, std::uint32_t count, std::int32_t* out,
                                 std::uint8_t* marks) const;

  // PNM, PNG and TIFF pictures: their rows of samples, and how a sample
  // turns into intensities.
  std::unique_ptr<SampleRows> sample_rows_;
  bool samples_ended_ = false;
  SampleForm sample_;
  std::uint32_t saturation_ = 255;
  // Decodes the first `pixels` pixels of a row of samples; returns the
  // saturated ones.
  std::uint32_t decode_samples(const std::uint8_t* row, std::uint32_t pixels);
  bool next_sample_row(std::uint32_t& picture_row, std::span<const std::int32_t>& intensities,
                       std::uint32_t& saturated);

  // Run-length coded rows: where the stream stands, the bytes at hand there,
  // the stored row and column its next pixel goes to, whether it has ended,
  // and the indexes of the row being decoded.
  bool run_length_ = false;
  std::uint64_t stream_offset_ = 0;
  const std::uint8_t* stream_data_ = nullptr;
  std::size_t stream_have_ = 0;
  std::uint64_t stream_row_ = 0;
  std::uint64_t stream_column_ = 0;
  bool stream_ended_ = false;
  // Whether the stream ended by its end of bitmap code, not the file's end.
  bool stream_end_code_ = false;
  std::vector<std::uint8_t> indexes_;

  std::vector<std::int32_t> values_;
  // Whether values_ holds nothing but missing pixels (rows past the end).
  bool all_missing_ = false;
  // With marking on, a mark a pixel; else empty. Marks may be 1 only within
  // pixels [marked_begin_, marked_end_): those marked since the marks were
  // last cleared.
  std::vector<std::uint8_t> marks_;
  bool marking_ = false;
  std::uint32_t marked_begin_ = 0;
  std::uint32_t marked_end_ = 0;
  FileWindow window_;
};

}  // namespace lumeter
