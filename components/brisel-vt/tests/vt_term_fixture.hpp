// Helpers for driving a VtTerm in tests: reading screen lines without the
// text module, and flattening feed results.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "brisel_vt/vt_term.hpp"

namespace brisel_vt::test {

using term::FeedResult;
using term::VtTerm;

// The characters of one screen line, trailing spaces cut.
inline std::string screen_line(const VtTerm& t, int line) {
    std::string out;
    for (const auto& cell : t.terminal().grid[line].cells()) {
        char32_t c = cell.c;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

inline std::string replies(const FeedResult& r) {
    return r.replies ? std::string(r.replies->begin(), r.replies->end()) : std::string();
}

template <class R>
std::vector<R> reports_of(const FeedResult& r) {
    std::vector<R> out;
    for (const auto& rep : r.reports) {
        if (const auto* x = std::get_if<R>(&rep)) out.push_back(*x);
    }
    return out;
}

}  // namespace brisel_vt::test
