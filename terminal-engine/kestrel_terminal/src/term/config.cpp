#include "kestrel_terminal/term/config.hpp"

#include <limits>

namespace kestrel_terminal::term {

namespace {

// An unsigned decimal number with an optional leading "+"; 0 for anything
// else, an overflow included.
std::size_t piece_value(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return 0;
    std::size_t value = 0;
    for (char ch : piece) {
        if (ch < '0' || ch > '9') return 0;
        auto digit = static_cast<std::size_t>(ch - '0');
        if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::size_t version_number(std::string_view version) {
    if (auto dash = version.rfind('-'); dash != std::string_view::npos) {
        version = version.substr(0, dash);
    }
    std::size_t result = 0;
    std::size_t weight = 1;
    // From the last piece to the first; the sum wraps like any machine word.
    while (true) {
        auto dot = version.rfind('.');
        auto piece = dot == std::string_view::npos ? version : version.substr(dot + 1);
        result += piece_value(piece) * weight;
        weight *= 100;
        if (dot == std::string_view::npos) break;
        version = version.substr(0, dot);
    }
    return result;
}

}  // namespace kestrel_terminal::term
