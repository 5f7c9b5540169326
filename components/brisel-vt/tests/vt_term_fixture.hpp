// Helpers for driving a VtTerm in tests: reading screen lines and
// flattening feed results.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "brisel_vt/text.hpp"
#include "brisel_vt/vt_term.hpp"

namespace brisel_vt::test {

using term::FeedResult;
using term::VtTerm;

// The characters of one screen line, trailing spaces cut.
inline std::string screen_line(const VtTerm& t, int line) {
    return text::row_text(t.terminal().grid[line].cells(), false);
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
