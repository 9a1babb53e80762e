// Builds the pieces of PNG files by hand for tests: chunks with their CRCs.
#pragma once

#include <cstdint>
#include <string>

namespace lumeter::testing {

// The four bytes of `v`, most significant first.
std::string big_endian(std::uint32_t v);

// A PNG chunk: its length, kind, data and CRC.
std::string png_chunk(const std::string& kind, const std::string& data);

}  // namespace lumeter::testing
