#include "vetch/ansi.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "text.hpp"

namespace vetch::ansi {

// ---------------------------------------------------------------- colours

namespace {

double linear(uint8_t c) {
    const double x = c / 255.0;
    return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

double luminance(const Rgb& c) {
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

uint8_t scale(uint8_t c, float factor) {
    const float v = std::clamp(static_cast<float>(c) * factor, 0.0f, 255.0f);
    return static_cast<uint8_t>(v);
}

constexpr std::array<std::string_view, NAMED_COLOR_COUNT> NAMED_COLOR_NAMES = {
    "Black",         "Red",           "Green",       "Yellow",
    "Blue",          "Magenta",       "Cyan",        "White",
    "BrightBlack",   "BrightRed",     "BrightGreen", "BrightYellow",
    "BrightBlue",    "BrightMagenta", "BrightCyan",  "BrightWhite",
    "Foreground",    "Background",    "Cursor",      "DimBlack",
    "DimRed",        "DimGreen",      "DimYellow",   "DimBlue",
    "DimMagenta",    "DimCyan",       "DimWhite",    "BrightForeground",
    "DimForeground",
};

}  // namespace

double Rgb::contrast(const Rgb& other) const {
    const double a = luminance(*this);
    const double b = luminance(other);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

Rgb Rgb::operator*(float factor) const {
    return Rgb{scale(r, factor), scale(g, factor), scale(b, factor)};
}

std::string Rgb::hex() const {
    return fmt::format("#{:02x}{:02x}{:02x}", r, g, b);
}

std::optional<Rgb> Rgb::from_hex(std::string_view text) {
    std::string_view digits;
    if (text.size() == 8 && text.starts_with("0x")) {
        digits = text.substr(2);
    } else if (text.size() == 7 && text.starts_with("#")) {
        digits = text.substr(1);
    } else {
        return std::nullopt;
    }
    uint32_t v = 0;
    for (char c : digits) {
        const auto d = base::hex_digit(c);
        if (!d) return std::nullopt;
        v = v * 16 + *d;
    }
    return Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
               static_cast<uint8_t>(v)};
}

const std::array<NamedColor, NAMED_COLOR_COUNT> ALL_NAMED_COLORS = [] {
    std::array<NamedColor, NAMED_COLOR_COUNT> all{};
    for (std::size_t i = 0; i < NAMED_COLOR_COUNT; ++i) {
        all[i] = static_cast<NamedColor>(i < 16 ? i : i - 16 + 256);
    }
    return all;
}();

std::size_t variant_index(NamedColor c) {
    const auto v = static_cast<std::size_t>(c);
    return v < 16 ? v : v - 256 + 16;
}

std::string_view name(NamedColor c) {
    return NAMED_COLOR_NAMES[variant_index(c)];
}

std::optional<NamedColor> named_color_from_name(std::string_view text) {
    for (std::size_t i = 0; i < NAMED_COLOR_COUNT; ++i) {
        if (NAMED_COLOR_NAMES[i] == text) return ALL_NAMED_COLORS[i];
    }
    return std::nullopt;
}

std::optional<NamedColor> named_color_from_value(uint16_t value) {
    if (value < 16 || (value >= 256 && value <= 268)) return static_cast<NamedColor>(value);
    return std::nullopt;
}

// ------------------------------------------------------------------ modes

Mode Mode::from_raw(uint16_t number) {
    Mode m;
    m.raw_ = number;
    if (number == 4 || number == 20) m.name_ = static_cast<ModeName>(number);
    return m;
}

PrivateMode PrivateMode::from_raw(uint16_t number) {
    PrivateMode m;
    m.raw_ = number;
    switch (number) {
        case 1:
        case 3:
        case 6:
        case 7:
        case 12:
        case 25:
        case 1000:
        case 1002:
        case 1003:
        case 1004:
        case 1005:
        case 1006:
        case 1007:
        case 1042:
        case 1049:
        case 2004:
        case 2026:
            m.name_ = static_cast<PrivateModeName>(number);
            break;
        default:
            break;
    }
    return m;
}

std::string_view name(ModeName m) {
    return m == ModeName::Insert ? "Insert" : "LineFeedNewLine";
}

std::string_view name(PrivateModeName m) {
    switch (m) {
        case PrivateModeName::CursorKeys:
            return "CursorKeys";
        case PrivateModeName::ColumnMode:
            return "ColumnMode";
        case PrivateModeName::Origin:
            return "Origin";
        case PrivateModeName::LineWrap:
            return "LineWrap";
        case PrivateModeName::BlinkingCursor:
            return "BlinkingCursor";
        case PrivateModeName::ShowCursor:
            return "ShowCursor";
        case PrivateModeName::ReportMouseClicks:
            return "ReportMouseClicks";
        case PrivateModeName::ReportCellMouseMotion:
            return "ReportCellMouseMotion";
        case PrivateModeName::ReportAllMouseMotion:
            return "ReportAllMouseMotion";
        case PrivateModeName::ReportFocusInOut:
            return "ReportFocusInOut";
        case PrivateModeName::Utf8Mouse:
            return "Utf8Mouse";
        case PrivateModeName::SgrMouse:
            return "SgrMouse";
        case PrivateModeName::AlternateScroll:
            return "AlternateScroll";
        case PrivateModeName::UrgencyHints:
            return "UrgencyHints";
        case PrivateModeName::SwapScreenAndSetRestoreCursor:
            return "SwapScreenAndSetRestoreCursor";
        case PrivateModeName::BracketedPaste:
            return "BracketedPaste";
        case PrivateModeName::SyncUpdate:
            return "SyncUpdate";
    }
    return "";
}

// ---------------------------------------------------------- other names

std::string_view name(AttributeKind k) {
    static constexpr std::array<std::string_view, 25> NAMES = {
        "Reset",
        "Bold",
        "Dim",
        "Italic",
        "Underline",
        "DoubleUnderline",
        "Undercurl",
        "DottedUnderline",
        "DashedUnderline",
        "BlinkSlow",
        "BlinkFast",
        "Reverse",
        "Hidden",
        "Strike",
        "CancelBold",
        "CancelBoldDim",
        "CancelItalic",
        "CancelUnderline",
        "CancelBlink",
        "CancelReverse",
        "CancelHidden",
        "CancelStrike",
        "Foreground",
        "Background",
        "UnderlineColor",
    };
    return NAMES[static_cast<std::size_t>(k)];
}

std::string_view name(CursorShape s) {
    static constexpr std::array<std::string_view, 5> NAMES = {"Block", "Underline", "Beam",
                                                              "HollowBlock", "Hidden"};
    return NAMES[static_cast<std::size_t>(s)];
}

std::string_view name(ScreenEraseMode m) {
    static constexpr std::array<std::string_view, 4> NAMES = {"Below", "Above", "All", "Saved"};
    return NAMES[static_cast<std::size_t>(m)];
}

std::string_view name(LineEraseMode m) {
    static constexpr std::array<std::string_view, 3> NAMES = {"Right", "Left", "All"};
    return NAMES[static_cast<std::size_t>(m)];
}

std::string_view name(TabulationClearMode m) {
    return m == TabulationClearMode::Current ? "Current" : "All";
}

std::string_view name(CharsetSlot s) {
    static constexpr std::array<std::string_view, 4> NAMES = {"G0", "G1", "G2", "G3"};
    return NAMES[static_cast<std::size_t>(s)];
}

std::string_view name(StandardCharset c) {
    return c == StandardCharset::Ascii ? "Ascii" : "SpecialCharacterAndLineDrawing";
}

std::optional<StandardCharset> standard_charset_from_name(std::string_view text) {
    if (text == "Ascii") return StandardCharset::Ascii;
    if (text == "SpecialCharacterAndLineDrawing") {
        return StandardCharset::SpecialCharacterAndLineDrawing;
    }
    return std::nullopt;
}

std::string_view name(KeyboardModeApply a) {
    static constexpr std::array<std::string_view, 3> NAMES = {"Replace", "Union", "Difference"};
    return NAMES[static_cast<std::size_t>(a)];
}

// ------------------------------------------------------ keyboard protocol

const std::array<FlagName, 6>& KeyboardModes::names() {
    static const std::array<FlagName, 6> NAMES = {{
        {"NO_MODE", NO_MODE},
        {"DISAMBIGUATE_ESC_CODES", DISAMBIGUATE_ESC_CODES},
        {"REPORT_EVENT_TYPES", REPORT_EVENT_TYPES},
        {"REPORT_ALTERNATE_KEYS", REPORT_ALTERNATE_KEYS},
        {"REPORT_ALL_KEYS_AS_ESC", REPORT_ALL_KEYS_AS_ESC},
        {"REPORT_ASSOCIATED_TEXT", REPORT_ASSOCIATED_TEXT},
    }};
    return NAMES;
}

std::string KeyboardModes::text() const {
    return flags_text(bits_, names());
}

base::Result<KeyboardModes> KeyboardModes::parse(std::string_view text) {
    auto bits = parse_flags(text, names(), 8);
    if (!bits) return base::fail(bits.error());
    return KeyboardModes(static_cast<uint8_t>(*bits));
}

// ---------------------------------------------------------- printed forms

std::string to_string(const Rgb& rgb) {
    return fmt::format("Rgb {{ r: {}, g: {}, b: {} }}", rgb.r, rgb.g, rgb.b);
}

std::string to_string(const Color& c) {
    switch (c.kind()) {
        case Color::Kind::Named:
            return fmt::format("Named({})", name(c.named()));
        case Color::Kind::Spec:
            return fmt::format("Spec({})", to_string(c.spec()));
        case Color::Kind::Indexed:
            return fmt::format("Indexed({})", c.index());
    }
    return {};
}

std::string to_string(const Mode& m) {
    if (m.name()) return fmt::format("Named({})", name(*m.name()));
    return fmt::format("Unknown({})", m.raw());
}

std::string to_string(const PrivateMode& m) {
    if (m.name()) return fmt::format("Named({})", name(*m.name()));
    return fmt::format("Unknown({})", m.raw());
}

std::string to_string(const Attribute& a) {
    switch (a.kind) {
        case AttributeKind::Foreground:
        case AttributeKind::Background:
            return fmt::format("{}({})", name(a.kind), a.color ? to_string(*a.color) : "?");
        case AttributeKind::UnderlineColor:
            if (a.color) return fmt::format("UnderlineColor(Some({}))", to_string(*a.color));
            return "UnderlineColor(None)";
        default:
            return std::string(name(a.kind));
    }
}

std::string to_string(const CursorStyle& s) {
    return fmt::format("CursorStyle {{ shape: {}, blinking: {} }}", name(s.shape), s.blinking);
}

std::string to_string(KeyboardModes m) {
    return fmt::format("KeyboardModes({})", flags_debug(m.bits(), KeyboardModes::names()));
}

std::string to_string(const Hyperlink& h) {
    return fmt::format("Hyperlink {{ id: {}, uri: {} }}",
                       h.id ? fmt::format("Some({})", text::quote_str(*h.id)) : std::string("None"),
                       text::quote_str(h.uri));
}

std::string to_string(const SemanticPromptKind& k) {
    switch (k.kind) {
        case SemanticPromptKind::Kind::PromptStart:
            return "PromptStart";
        case SemanticPromptKind::Kind::InputStart:
            return "InputStart";
        case SemanticPromptKind::Kind::OutputStart:
            return "OutputStart";
        case SemanticPromptKind::Kind::CommandEnd:
            if (!k.status) return "CommandEnd(None)";
            return k.status == CommandStatus::Succeeded ? "CommandEnd(Some(Succeeded))"
                                                        : "CommandEnd(Some(Failed))";
    }
    return {};
}

}  // namespace vetch::ansi
