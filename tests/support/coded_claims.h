// Small compressed pictures whose headers claim far more rows than their
// coded bytes can hold, as a fuzzer or a hostile writer makes them.
#pragma once

#include <cstdint>
#include <string>

namespace lumeter::testing {

// A zlib stream of `bytes` zeros in stored blocks: about as many coded
// bytes, which a claim's bound is made of, whatever they decode to.
std::string stored_zlib(std::uint32_t bytes);

// An 8-bit grey TIFF of width x height in one strip of `strip` bytes,
// coded with `compression` (8 Deflate, 5 LZW).
std::string tiff_one_strip(std::uint32_t width, std::uint32_t height, std::uint16_t compression,
                           const std::string& strip);

// An 8-bit grey PNG of width x height whose picture data is `idat`.
std::string png_claim(std::uint32_t width, std::uint32_t height, const std::string& idat);

// An RLE8 BMP of width x height, bottom-up, of grey table entries, whose
// run-length codes are `codes`.
std::string rle8_claim(std::int32_t width, std::int32_t height, const std::string& codes);

}  // namespace lumeter::testing
