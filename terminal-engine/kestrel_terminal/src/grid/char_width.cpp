#include "kestrel_terminal/char_width.hpp"

#include "grid/char_width_table.hpp"

namespace kestrel_terminal {

int char_width(char32_t c) {
    // Printable ASCII is by far the most common input.
    if (c >= 0x20 && c < 0x7f) return 1;
    if (c >= 0x110000) return 1;
    return detail::WIDTH_BLOCKS[detail::WIDTH_BLOCK_INDEX[c >> 8]][c & 0xff];
}

std::string_view char_width_unicode_version() {
    return detail::UNICODE_VERSION;
}

}  // namespace kestrel_terminal
