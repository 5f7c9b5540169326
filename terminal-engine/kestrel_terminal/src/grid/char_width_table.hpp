// The generated width table (char_width_table.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel_terminal::detail {

struct WidthRange {
    uint32_t first;
    uint32_t last;
    uint8_t width;
};

extern const char UNICODE_VERSION[];
extern const WidthRange WIDTH_RANGES[];
extern const size_t WIDTH_RANGE_COUNT;

}  // namespace kestrel_terminal::detail
