// BMP files: the pixel form their headers, bit fields and colour table
// describe. Their rows are decoded in place by RowReader (pixel_form.cpp).
#include <algorithm>
#include <bit>

#include "bmp/bmp_format.h"
#include "bmp/picture_kinds.h"

namespace lumeter {
namespace {

// The masks without bit fields: 5-5-5 for 16 bits, blue, green, red and an
// unused byte for 32.
constexpr std::array<std::uint32_t, 3> kPlain16 = {0x7C00, 0x03E0, 0x001F};
constexpr std::array<std::uint32_t, 3> kPlain32 = {0xFF0000, 0x00FF00, 0x0000FF};

ChannelField field_of(std::uint32_t mask) { return {mask, mask == 0 ? 0 : std::countr_zero(mask)}; }

// The width of a mask that is one run of set bits, else 0.
int run_width(std::uint32_t mask) {
  if (mask == 0) return 0;
  const std::uint32_t run = mask >> std::countr_zero(mask);
  return (run & (run + 1)) == 0 ? std::popcount(run) : 0;
}

// Whether red, green and blue masks are a form that is read: three 8-bit
// channels for 32 bits; 5-5-5 or 5-6-5 within 16 bits.
bool masks_read(int bits, const std::array<std::uint32_t, 3>& masks) {
  const auto [red, green, blue] = masks;
  if ((red & green) != 0 || (red & blue) != 0 || (green & blue) != 0) return false;
  const int r = run_width(red), g = run_width(green), b = run_width(blue);
  if (bits == 32) return r == 8 && g == 8 && b == 8;
  return ((red | green | blue) >> 16) == 0 && r == 5 && (g == 5 || g == 6) && b == 5;
}

FormResult refused(FormResult result, std::string why) {
  result.form.reset();
  result.refusal = std::move(why);
  return result;
}

// How many entries the colour table of a `bits`-bit file has.
std::uint32_t table_entries(BitmapFile& file, const BitmapHeader& header, int bits,
                            std::uint64_t table_offset, std::uint64_t data_offset,
                            std::uint64_t entry_bytes) {
  const std::uint32_t most = 1u << bits;
  std::uint8_t used[4];
  if (file.seekable() && header.info_header_size >= bmp::kMinInfoHeaderWithCompression &&
      file.read_at(bmp::kColoursUsedField, used, sizeof used) == sizeof used) {
    const std::uint32_t count = bmp::little_endian(used);
    return count == 0 || count > most ? most : count;
  }
  // biClrUsed cannot be read: the table fills the bytes before the pixels.
  const std::uint64_t fits =
      data_offset > table_offset ? (data_offset - table_offset) / entry_bytes : 0;
  return fits == 0 ? most : static_cast<std::uint32_t>(std::min<std::uint64_t>(fits, most));
}

}  // namespace

FormResult read_pixel_form(BitmapFile& file, const BitmapHeader& header) {
  FormResult result;
  result.layout = pixel_layout_of(header);
  const int bits = header.bit_count;
  const std::uint32_t size = header.info_header_size;
  const bool os2 = size == bmp::kCoreHeaderBytes || size == bmp::kShortOs2HeaderBytes ||
                   size == bmp::kOs2HeaderBytes;
  const std::uint32_t compression =
      size >= bmp::kMinInfoHeaderWithCompression ? header.compression : 0;
  const bool os2_coded = size == bmp::kOs2HeaderBytes &&
                         (compression == bmp::kOs2Huffman || compression == bmp::kOs2RunLength24);
  const bool bit_fields =
      !os2_coded && (compression == bmp::kBitFields || compression == bmp::kAlphaBitFields);
  const bool run_length = compression == bmp::kRunLength8 || compression == bmp::kRunLength4;
  const std::string form_refusal = "bitmap form not supported (" + std::to_string(bits) + " bit)";
  const std::string compressed = "compressed bitmap not supported";
  if (compression != 0 && !bit_fields && !run_length) return refused(result, compressed);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return refused(result, form_refusal);
  }
  const bool direct = bits == 16 || bits == 32;
  if (bit_fields && !direct) return refused(result, compressed);
  // Run-length rows run bottom-up, 8 bits with RLE8, 4 with RLE4.
  if (run_length && (result.layout.top_down || bits != (compression == bmp::kRunLength8 ? 8 : 4))) {
    return refused(result, compressed);
  }

  if (run_length) {
    // The rows the codes can reach, from the pixel offset to the end of the
    // file; a pipe's end is not known yet.
    if (const std::optional<std::uint64_t> file_size = file.known_size()) {
      const std::uint64_t start = std::max(result.layout.data_offset, bmp::kMinPixelDataOffset);
      const std::uint64_t held =
          most_run_length_rows(*file_size > start ? *file_size - start : 0) +
          kCodedSlackBytes /
              std::max<std::uint64_t>(
                  bmp::stored_row_bytes(static_cast<std::uint32_t>(bits), result.layout.width), 1);
      if (held < result.layout.height) {
        return refused(result, claim_cut_short(held, result.layout.height));
      }
    }
  }

  PixelForm form;
  form.bits_per_pixel = bits;
  form.run_length = run_length;
  // The header, the bit fields and the colour table end here at the earliest.
  const std::uint64_t info_end =
      bmp::kFileHeaderBytes + (os2 ? size : std::max(size, bmp::kMinInfoHeaderWithCompression));
  // OS/2 files may have their pixels where the header's fields say, also
  // before offset 54; other files as the dialogue reads them.
  if (os2) result.layout.data_offset = header.pixel_offset_field;
  if (bits == 24) {
    if (os2) result.layout.data_offset = std::max(result.layout.data_offset, info_end);
    result.form = form;
    return result;
  }
  std::uint64_t structures_end = info_end;
  if (direct) {
    std::array<std::uint32_t, 3> masks = bits == 16 ? kPlain16 : kPlain32;
    if (bit_fields) {
      const std::uint64_t at =
          header.info_header_size >= bmp::kMinInfoHeaderWithMasks ? bmp::kMasksInHeader : info_end;
      const std::size_t length = compression == bmp::kAlphaBitFields ? 16 : 12;
      std::uint8_t bytes[16];
      if (file.read_at(at, bytes, length) == length) {
        for (int c = 0; c < 3; ++c) masks[c] = bmp::little_endian(bytes + 4 * c);
        if (!masks_read(bits, masks)) return refused(result, form_refusal);
      }
      structures_end = std::max(structures_end, at + length);
    }
    for (int c = 0; c < 3; ++c) form.channels[c] = field_of(masks[c]);
  } else {
    const std::uint64_t entry_bytes =
        size == bmp::kCoreHeaderBytes ? bmp::kCoreTableEntryBytes : bmp::kTableEntryBytes;
    const std::uint32_t entries =
        table_entries(file, header, bits, info_end, result.layout.data_offset, entry_bytes);
    std::vector<std::uint8_t> table(std::size_t{entries} * entry_bytes);
    const std::size_t have = file.read_at(info_end, table.data(), table.size());
    auto byte = [&](std::size_t at) { return at < have ? int{table[at]} : bmp::kMissingByte; };
    form.colour_table.resize(entries);
    for (std::size_t e = 0; e < entries; ++e) {
      const std::size_t at = e * entry_bytes;
      form.colour_table[e] = {byte(at + 2), byte(at + 1), byte(at)};
    }
    structures_end = info_end + table.size();
  }
  result.layout.data_offset = std::max(result.layout.data_offset, structures_end);
  result.form = std::move(form);
  return result;
}

FormResult read_bmp_form(BitmapFile& file) {
  const BitmapHeader header = read_any_bitmap_header(file);
  if (!has_bitmap_signature(header)) return {std::nullopt, {}, "not a bitmap"};
  if (!size_supported(header.width, header.height)) {
    return {std::nullopt, {}, "image size not supported"};
  }
  return read_pixel_form(file, header);
}

// A run-length coded BMP's row of indexes; the other forms are read in
// place.
std::uint64_t bmp_reader_bytes(const PixelForm& form, const PixelLayout& layout) {
  return form.run_length ? layout.width : 0;
}

}  // namespace lumeter
