#include "vetch/parse.hpp"

#include <charconv>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "text.hpp"

namespace vetch::ansi {

namespace {

// A hexadecimal number of up to 16 digits with an optional leading "+", as
// colour values allow.
std::optional<uint64_t> parse_hex(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.size() > 16) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        const auto d = base::hex_digit(c);
        if (!d) return std::nullopt;
        v = (v << 4) | *d;
    }
    return v;
}

// One group of a "#" value: (v * 16) >> 4 * (k - 1) for k
// characters, truncated to a byte. Worked out in 128 bits: with 16 digits
// the product does not fit in 64.
std::optional<uint8_t> hash_component(std::string_view part) {
    const std::optional<uint64_t> v = parse_hex(part);
    if (!v) return std::nullopt;
    const unsigned __int128 wide = static_cast<unsigned __int128>(*v) << 4;
    return static_cast<uint8_t>(wide >> (4 * (part.size() - 1)));
}

// One component of an "rgb:" value, scaled from k digits to a byte.
std::optional<uint8_t> rgb_component(std::string_view part) {
    if (part.empty() || part.size() > 4) return std::nullopt;
    const std::optional<uint64_t> v = parse_hex(part);
    if (!v) return std::nullopt;
    const uint64_t max = (uint64_t{1} << (4 * part.size())) - 1;
    return static_cast<uint8_t>(*v * 255 / max);
}

}  // namespace

std::optional<uint8_t> parse_number(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : bytes) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return static_cast<uint8_t>(value);
}

std::optional<Rgb> xparse_color(std::string_view bytes) {
    if (bytes.starts_with('#')) {
        const std::string_view digits = bytes.substr(1);
        const std::size_t third = digits.size() / 3;
        if (third == 0) return std::nullopt;
        const auto r = hash_component(digits.substr(0, third));
        const auto g = hash_component(digits.substr(third, third));
        const auto b = hash_component(digits.substr(2 * third));
        if (!r || !g || !b) return std::nullopt;
        return Rgb{*r, *g, *b};
    }
    if (bytes.starts_with("rgb:")) {
        std::string_view rest = bytes.substr(4);
        std::optional<uint8_t> parts[3];
        for (int i = 0; i < 3; ++i) {
            const std::size_t slash = rest.find('/');
            if ((i < 2) != (slash != std::string_view::npos)) return std::nullopt;
            parts[i] = rgb_component(rest.substr(0, slash));
            if (!parts[i]) return std::nullopt;
            if (i < 2) rest.remove_prefix(slash + 1);
        }
        return Rgb{*parts[0], *parts[1], *parts[2]};
    }
    return std::nullopt;
}

std::optional<Color> parse_sgr_color(std::span<const uint16_t> values) {
    std::size_t i = 0;
    return parse_sgr_color([&]() -> std::optional<uint16_t> {
        if (i >= values.size()) return std::nullopt;
        return values[i++];
    });
}

std::optional<SemanticPromptKind> semantic_prompt(std::span<const std::string_view> params) {
    if (params.size() < 2 || params[1].size() != 1) return std::nullopt;
    const bool osc133 = params[0] == "133";
    const auto rest = params.subspan(2);
    switch (params[1][0]) {
        case 'A':
            return SemanticPromptKind::prompt_start();
        case 'B':
            return SemanticPromptKind::input_start();
        case 'C':
            return SemanticPromptKind::output_start();
        case 'N':
            if (osc133) return SemanticPromptKind::prompt_start();
            return std::nullopt;
        case 'I':
            if (osc133) return SemanticPromptKind::input_start();
            return std::nullopt;
        case 'P':
            if (!osc133) return std::nullopt;
            for (std::string_view p : rest) {
                if (p.starts_with("k=") && p != "k=i") return std::nullopt;
            }
            return SemanticPromptKind::prompt_start();
        case 'D':
            break;
        default:
            return std::nullopt;
    }
    if (rest.empty()) return SemanticPromptKind::command_end(std::nullopt);
    // The last "err=" decides when there is one; a non-empty value is a
    // failure.
    std::optional<CommandStatus> by_error;
    for (std::string_view p : rest) {
        if (p.starts_with("err=")) {
            by_error = p.size() > 4 ? CommandStatus::Failed : CommandStatus::Succeeded;
        }
    }
    if (by_error) return SemanticPromptKind::command_end(by_error);
    if (!base::utf8::is_valid(rest[0])) return SemanticPromptKind::command_end(std::nullopt);
    // A signed status: programs on some systems end with negative codes, and
    // a negative status is a failure like any other non-zero one.
    std::string_view code = text::trim(rest[0]);
    bool negative = false;
    if (!code.empty() && (code.front() == '+' || code.front() == '-')) {
        negative = code.front() == '-';
        code.remove_prefix(1);
    }
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), magnitude);
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (code.empty() || ec != std::errc{} || end != code.data() + code.size() ||
        code.front() == '+' || code.front() == '-' || magnitude > limit) {
        return SemanticPromptKind::command_end(std::nullopt);
    }
    return SemanticPromptKind::command_end(magnitude == 0 ? CommandStatus::Succeeded
                                                          : CommandStatus::Failed);
}

}  // namespace vetch::ansi
