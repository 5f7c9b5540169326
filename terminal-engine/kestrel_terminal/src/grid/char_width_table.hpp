// The generated width table (char_width_table.cpp): the width of code point
// c is WIDTH_BLOCKS[WIDTH_BLOCK_INDEX[c >> 8]][c & 0xff].
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel_terminal::detail {

inline constexpr size_t WIDTH_BLOCK_COUNT = 0x110000 >> 8;

extern const char UNICODE_VERSION[];
extern const uint8_t WIDTH_BLOCK_INDEX[WIDTH_BLOCK_COUNT];
extern const uint8_t WIDTH_BLOCKS[][256];

}  // namespace kestrel_terminal::detail
