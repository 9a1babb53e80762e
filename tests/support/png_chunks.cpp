/*
 * Frames data as PNG chunks, with the CRC computed bit by bit instead of from a table.
 */
#include "support/png_chunks.h"

namespace lumeter::testing {

std::string big_endian(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string png_chunk(const std::string& kind, const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFF;
  // The CRC covers the kind and the data, but not the length.
  for (const char c : kind + data) {
    crc ^= static_cast<std::uint8_t>(c);
    // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  std::string chunk = big_endian(static_cast<std::uint32_t>(data.size()));
  chunk += kind;
  chunk += data;
  chunk += big_endian(~crc);
  return chunk;
}

}  // namespace lumeter::testing
