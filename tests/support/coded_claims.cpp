/*
 * Writes TIFF, PNG and BMP files byte by byte around coded data that the caller supplies. Width
 * and height go into the headers as given and are never compared with that data, which lets a
 * small file claim a huge picture. The zlib stream made here can serve as such data.
 */
#include "support/coded_claims.h"

#include "support/png_chunks.h"
#include "tools/bmp_writer.h"

namespace lumeter::testing {
namespace {

std::string little(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace

// A stored block's length has 16 bits, so 70000 zeros take a block of 65535 and one of 4465. The
// loop runs at least once, so that even 0 bytes give a final, empty block.
std::string stored_zlib(std::uint32_t bytes) {
  std::string out = "\x78\x01";
  std::uint32_t left = bytes;
  do {
    const std::uint32_t n = left < 65535 ? left : 65535;
    left -= n;
    // The lowest bit marks the last block; the zero bits above it say that the block is stored.
    out += static_cast<char>(left == 0 ? 1 : 0);
    // The length is followed by its complement, which a decoder checks.
    out += little(n, 2) + little(~n & 0xFFFF, 2) + std::string(n, '\0');
  } while (left > 0);
  // The Adler-32 of zeros: 1 in its low half, the count in its high half.
  const std::uint32_t adler = ((bytes % 65521) << 16) | 1;
  // Most significant byte first, unlike the block lengths.
  for (int i = 3; i >= 0; --i) out += static_cast<char>((adler >> (8 * i)) & 0xFF);
  return out;
}

std::string tiff_one_strip(std::uint32_t width, std::uint32_t height, std::uint16_t compression,
                           const std::string& strip) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  constexpr std::uint32_t kEntries = 9;
  // The strip follows the 8-byte header, the entry count, nine 12-byte entries and the 4-byte
  // next-directory offset: 8 + 2 + 108 + 4 = 122.
  const std::uint32_t data_at = 8 + 2 + kEntries * 12 + 4;
  const Entry entries[kEntries] = {
      {256, 4, width},       {257, 4, height}, {258, 3, 8},
      {259, 3, compression}, {262, 3, 1},      {273, 4, data_at},
      {277, 3, 1},           {278, 4, height}, {279, 4, static_cast<std::uint32_t>(strip.size())},
  };
  std::string out = "II*" + std::string(1, '\0') + little(8, 4) + little(kEntries, 2);
  for (const Entry& e : entries) {
    // Each entry holds one value. A 16-bit one written as four little-endian bytes has its value
    // in the first two, where TIFF wants it.
    out += little(e.tag, 2) + little(e.type, 2) + little(1, 4) + little(e.value, 4);
  }
  return out + little(0, 4) + strip;
}

std::string png_claim(std::uint32_t width, std::uint32_t height, const std::string& idat) {
  // The length is given because the literal contains zero bytes, at the first of which the string
  // would otherwise end.
  const std::string ihdr = big_endian(width) + big_endian(height) + std::string("\x08\0\0\0\0", 5);
  return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) +
         png_chunk("IEND", "");
}

std::string rle8_claim(std::int32_t width, std::int32_t height, const std::string& codes) {
  tools::BmpFormat format;
  format.width = width;
  format.height = height;
  format.bit_count = 8;
  format.compression = 1;
  format.colours_used = 256;
  for (int i = 0; i < 256; ++i) format.after_header += std::string(3, static_cast<char>(i)) + '\0';
  return tools::bmp_file(format, codes);
}

}  // namespace lumeter::testing
