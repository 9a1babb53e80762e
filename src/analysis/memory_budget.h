// How much memory a pass will hold, worked out before any pixel is read.
#pragma once

#include <cstdint>
#include <optional>

namespace lumeter {

// Bytes of the arrays a pass of `mode` ('c', 'r' or 'p') and `source` ('t' or
// 'm', unused in pixel mode) holds for a width × height picture; nullopt when
// the size cannot be represented.
std::optional<std::uint64_t> pass_bytes(char mode, char source, std::uint32_t width,
                                        std::uint32_t height);

// The machine's physical memory in bytes.
std::uint64_t physical_memory_bytes();

// Lowers the memory a pass may take below the physical memory; 0 restores
// the default. For harnesses that run many passes under a memory limit.
void limit_pass_memory(std::uint64_t bytes);

// Whether a pass of that size may be attempted at all on this machine.
bool pass_fits_in_memory(char mode, char source, std::uint32_t width, std::uint32_t height);

}  // namespace lumeter
