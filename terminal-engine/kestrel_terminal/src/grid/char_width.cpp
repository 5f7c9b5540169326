#include "kestrel_terminal/char_width.hpp"

#include <algorithm>

#include "grid/char_width_table.hpp"

namespace kestrel_terminal {

int char_width(char32_t c) {
    // Printable ASCII is by far the most common input.
    if (c >= 0x20 && c < 0x7f) return 1;
    const detail::WidthRange* begin = detail::WIDTH_RANGES;
    const detail::WidthRange* end = begin + detail::WIDTH_RANGE_COUNT;
    auto it = std::upper_bound(
        begin, end, uint32_t(c),
        [](uint32_t value, const detail::WidthRange& r) { return value < r.first; });
    if (it == begin) return 1;
    --it;
    return uint32_t(c) <= it->last ? it->width : 1;
}

std::string_view char_width_unicode_version() {
    return detail::UNICODE_VERSION;
}

}  // namespace kestrel_terminal
