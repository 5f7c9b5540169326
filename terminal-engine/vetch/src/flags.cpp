#include "vetch/flags.hpp"

#include <charconv>

#include <fmt/format.h>

namespace vetch {

namespace {

std::string_view trim(std::string_view s) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string flags_text(uint64_t value, std::span<const FlagName> table) {
    std::string out;
    uint64_t left = value;
    for (const FlagName& f : table) {
        if (f.bits == 0 || (value & f.bits) != f.bits || (left & f.bits) == 0) continue;
        if (!out.empty()) out += " | ";
        out += f.name;
        left &= ~f.bits;
    }
    if (left != 0) {
        if (!out.empty()) out += " | ";
        out += fmt::format("0x{:x}", left);
    }
    return out;
}

std::string flags_debug(uint64_t value, std::span<const FlagName> table) {
    return value == 0 ? std::string("0x0") : flags_text(value, table);
}

base::Result<uint64_t> parse_flags(std::string_view text, std::span<const FlagName> table,
                                   unsigned width_bits) {
    text = trim(text);
    if (text.empty()) return uint64_t{0};
    const uint64_t max = width_bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << width_bits) - 1;
    uint64_t result = 0;
    while (true) {
        const std::size_t bar = text.find('|');
        const std::string_view piece = trim(text.substr(0, bar));
        if (piece.empty()) return base::fail(base::Error::invalid_data("encountered empty flag"));
        if (piece.starts_with("0x")) {
            const std::string_view hex = piece.substr(2);
            uint64_t v = 0;
            auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
            if (hex.empty() || ec != std::errc{} || end != hex.data() + hex.size() || v > max) {
                return base::fail(
                    base::Error::invalid_data(fmt::format("invalid hex flag `{}`", hex)));
            }
            result |= v;
        } else {
            bool found = false;
            for (const FlagName& f : table) {
                if (f.name == piece) {
                    result |= f.bits;
                    found = true;
                    break;
                }
            }
            if (!found) {
                return base::fail(
                    base::Error::invalid_data(fmt::format("unrecognized named flag `{}`", piece)));
            }
        }
        if (bar == std::string_view::npos) break;
        text = text.substr(bar + 1);
    }
    return result;
}

}  // namespace vetch
