// Pictures written as PNG files in memory, for plots to embed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumeter {

// The PNG file of an 8-bit grey picture, `width` × `height` bytes row after
// row from the top; empty where the program is built without libpng.
std::string grey_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                     std::uint32_t height);

// `bytes` in base64 (RFC 4648), as a data: URI holds them.
std::string base64(std::string_view bytes);

}  // namespace lumeter
