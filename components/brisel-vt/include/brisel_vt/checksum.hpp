// A running 64-bit checksum of what grid cells show.
//
// The brain folds its visible screen cell by cell and sends the result; a
// client folds its own copy with the same function to see whether both
// screens agree. Two cells fold alike only when they show the same thing:
// character, all sixteen flag bits, colours, zero-width characters,
// underline colour and hyperlink. Extras that hold none of those fold like
// no extras at all. An id the terminal numbered itself for a link opened
// without one folds like an empty id: every process numbers such links
// apart, and the same bytes must give the same value. The value is part of what peers compare, so
// the folding below must not change.
#pragma once

#include <cstdint>

#include "kestrel_terminal/term/cell.hpp"

namespace brisel_vt::checksum {

using kestrel_terminal::term::Cell;
using vetch::ansi::Color;

// One mixing step: rotate_left((s ^ w) * 0x9E3779B97F4A7C15, 31).
constexpr uint64_t mix(uint64_t s, uint64_t w) {
    uint64_t x = (s ^ w) * 0x9E3779B97F4A7C15ull;
    return (x << 31) | (x >> 33);
}

// The final avalanche applied once the last word is mixed in.
constexpr uint64_t finish(uint64_t h) {
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    return h;
}

// A colour as one word: the kind in the top byte, its value below.
uint32_t packed_color(Color color);

// Folds one cell into `state`.
void cell(uint64_t& state, const Cell& cell);

}  // namespace brisel_vt::checksum
