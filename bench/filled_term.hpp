// A terminal with a full scrollback of coloured, wrapped text: what the
// checkpoint and restore benchmarks measure on.
#pragma once

#include <cstdint>
#include <string>

#include "brisel_vt/vt_term.hpp"

namespace bench {

inline constexpr uint16_t FILLED_ROWS = 50;

// A screen `cols` wide and `FILLED_ROWS` high.
inline brisel_vt::term::VtTerm filled(uint16_t cols) {
    brisel_vt::term::VtTerm t(brisel_vt::DEFAULT_SCROLLBACK, cols, FILLED_ROWS);
    std::string line;
    for (int i = 0; i < 1100; ++i) {
        line = "\x1b[3" + std::to_string(i % 8) + "m" + std::to_string(i) + "\x1b[0m ";
        while (line.size() < size_t(cols) * 3 / 4) line += "word \x1b[1mbold\x1b[0m ";
        line += "\r\n";
        t.feed(line);
    }
    return t;
}

}  // namespace bench
