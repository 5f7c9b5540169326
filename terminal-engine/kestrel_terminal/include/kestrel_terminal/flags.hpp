// The engine's three sets of named bits and their text forms:
//   term::TermMode      (32 bits) the terminal's modes
//   grid::row::RowMarks ( 8 bits) shell-integration marks of a grid row
//   term::cell::Flags   (16 bits) the attributes of a cell
//
// Text form: the names whose bits are all set and not all covered by a name
// written before, in table order, joined by " | ", then any leftover bits as
// "0x" and lower-case hex. Combined names (BOLD_ITALIC, MOUSE_MODE, ...) come
// after their parts in the tables and so are never written; zero-valued names
// never are. The text form of every set parses back to the same set.
//
// Grid checkpoints store cell flags in this form, so the tables and their
// order are part of a stored format.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "base/result.hpp"
#include "vetch/flags.hpp"

namespace kestrel_terminal::bitflags {

using vetch::FlagName;

// Shared operations of the three sets. `Derived` provides NAMES (its table in
// text-form order) and TYPE_NAME.
template <class Derived, class T>
class FlagSet {
public:
    using Bits = T;

    constexpr FlagSet() = default;
    constexpr explicit FlagSet(T bits) : bits_(bits) {}

    constexpr T bits() const { return bits_; }
    constexpr bool is_empty() const { return bits_ == 0; }
    constexpr bool contains(Derived other) const { return (bits_ & other.bits_) == other.bits_; }
    constexpr bool intersects(Derived other) const { return (bits_ & other.bits_) != 0; }
    constexpr void insert(Derived other) { bits_ = T(bits_ | other.bits_); }
    constexpr void remove(Derived other) { bits_ = T(bits_ & ~other.bits_); }
    constexpr void toggle(Derived other) { bits_ = T(bits_ ^ other.bits_); }
    constexpr void set(Derived other, bool on) { on ? insert(other) : remove(other); }

    friend constexpr Derived operator|(Derived a, Derived b) {
        return Derived(T(a.bits_ | b.bits_));
    }
    friend constexpr Derived operator&(Derived a, Derived b) {
        return Derived(T(a.bits_ & b.bits_));
    }
    friend constexpr Derived operator^(Derived a, Derived b) {
        return Derived(T(a.bits_ ^ b.bits_));
    }
    friend constexpr Derived operator~(Derived a) { return Derived(T(~a.bits_)); }
    friend constexpr Derived& operator|=(Derived& a, Derived b) { return a = a | b; }
    friend constexpr Derived& operator&=(Derived& a, Derived b) { return a = a & b; }
    friend constexpr bool operator==(Derived a, Derived b) { return a.bits_ == b.bits_; }

    // The names as described above; "" for the empty set.
    std::string text() const { return vetch::flags_text(bits_, Derived::NAMES); }
    // For log lines: "Flags(BOLD | ITALIC)", "Flags(0x0)".
    std::string debug() const {
        return std::string(Derived::TYPE_NAME) + "(" + vetch::flags_debug(bits_, Derived::NAMES) +
               ")";
    }
    // Errors: "encountered empty flag", "invalid hex flag `..`",
    // "unrecognized named flag `..`".
    static base::Result<Derived> parse(std::string_view text) {
        auto bits = vetch::parse_flags(text, Derived::NAMES, sizeof(T) * 8);
        if (!bits) return base::fail(bits.error());
        return Derived(T(*bits));
    }

private:
    T bits_ = 0;
};

template <class T>
concept IsFlagSet = std::is_base_of_v<FlagSet<T, typename T::Bits>, T>;

}  // namespace kestrel_terminal::bitflags

namespace kestrel_terminal::term {

class TermMode : public bitflags::FlagSet<TermMode, uint32_t> {
public:
    using FlagSet::FlagSet;
    static const TermMode NONE, SHOW_CURSOR, APP_CURSOR, APP_KEYPAD, MOUSE_REPORT_CLICK,
        BRACKETED_PASTE, SGR_MOUSE, MOUSE_MOTION, LINE_WRAP, LINE_FEED_NEW_LINE, ORIGIN, INSERT,
        FOCUS_IN_OUT, ALT_SCREEN, MOUSE_DRAG, UTF8_MOUSE, ALTERNATE_SCROLL, VI, URGENCY_HINTS,
        DISAMBIGUATE_ESC_CODES, REPORT_EVENT_TYPES, REPORT_ALTERNATE_KEYS, REPORT_ALL_KEYS_AS_ESC,
        REPORT_ASSOCIATED_TEXT, MOUSE_MODE, KITTY_KEYBOARD_PROTOCOL, ANY;
    // The keyboard-protocol bits are the protocol's own flags moved up by this.
    static constexpr int KEYBOARD_SHIFT = 18;
    static constexpr std::string_view TYPE_NAME = "TermMode";
    static constexpr std::array<bitflags::FlagName, 27> NAMES{{
        {"NONE", 0x0},
        {"SHOW_CURSOR", 0x1},
        {"APP_CURSOR", 0x2},
        {"APP_KEYPAD", 0x4},
        {"MOUSE_REPORT_CLICK", 0x8},
        {"BRACKETED_PASTE", 0x10},
        {"SGR_MOUSE", 0x20},
        {"MOUSE_MOTION", 0x40},
        {"LINE_WRAP", 0x80},
        {"LINE_FEED_NEW_LINE", 0x100},
        {"ORIGIN", 0x200},
        {"INSERT", 0x400},
        {"FOCUS_IN_OUT", 0x800},
        {"ALT_SCREEN", 0x1000},
        {"MOUSE_DRAG", 0x2000},
        {"UTF8_MOUSE", 0x4000},
        {"ALTERNATE_SCROLL", 0x8000},
        {"VI", 0x10000},
        {"URGENCY_HINTS", 0x20000},
        {"DISAMBIGUATE_ESC_CODES", 0x40000},
        {"REPORT_EVENT_TYPES", 0x80000},
        {"REPORT_ALTERNATE_KEYS", 0x100000},
        {"REPORT_ALL_KEYS_AS_ESC", 0x200000},
        {"REPORT_ASSOCIATED_TEXT", 0x400000},
        {"MOUSE_MODE", 0x2048},
        {"KITTY_KEYBOARD_PROTOCOL", 0x7c0000},
        {"ANY", 0xffffffff},
    }};
};

inline constexpr TermMode TermMode::NONE{0x0};
inline constexpr TermMode TermMode::SHOW_CURSOR{0x1};
inline constexpr TermMode TermMode::APP_CURSOR{0x2};
inline constexpr TermMode TermMode::APP_KEYPAD{0x4};
inline constexpr TermMode TermMode::MOUSE_REPORT_CLICK{0x8};
inline constexpr TermMode TermMode::BRACKETED_PASTE{0x10};
inline constexpr TermMode TermMode::SGR_MOUSE{0x20};
inline constexpr TermMode TermMode::MOUSE_MOTION{0x40};
inline constexpr TermMode TermMode::LINE_WRAP{0x80};
inline constexpr TermMode TermMode::LINE_FEED_NEW_LINE{0x100};
inline constexpr TermMode TermMode::ORIGIN{0x200};
inline constexpr TermMode TermMode::INSERT{0x400};
inline constexpr TermMode TermMode::FOCUS_IN_OUT{0x800};
inline constexpr TermMode TermMode::ALT_SCREEN{0x1000};
inline constexpr TermMode TermMode::MOUSE_DRAG{0x2000};
inline constexpr TermMode TermMode::UTF8_MOUSE{0x4000};
inline constexpr TermMode TermMode::ALTERNATE_SCROLL{0x8000};
inline constexpr TermMode TermMode::VI{0x10000};
inline constexpr TermMode TermMode::URGENCY_HINTS{0x20000};
inline constexpr TermMode TermMode::DISAMBIGUATE_ESC_CODES{0x40000};
inline constexpr TermMode TermMode::REPORT_EVENT_TYPES{0x80000};
inline constexpr TermMode TermMode::REPORT_ALTERNATE_KEYS{0x100000};
inline constexpr TermMode TermMode::REPORT_ALL_KEYS_AS_ESC{0x200000};
inline constexpr TermMode TermMode::REPORT_ASSOCIATED_TEXT{0x400000};
inline constexpr TermMode TermMode::MOUSE_MODE{0x2048};
inline constexpr TermMode TermMode::KITTY_KEYBOARD_PROTOCOL{0x7c0000};
inline constexpr TermMode TermMode::ANY{0xffffffff};

}  // namespace kestrel_terminal::term

namespace kestrel_terminal::grid::row {

class RowMarks : public bitflags::FlagSet<RowMarks, uint8_t> {
public:
    using FlagSet::FlagSet;
    static const RowMarks PROMPT, INPUT, OUTPUT, DONE_OK, DONE_FAIL;
    static constexpr std::string_view TYPE_NAME = "RowMarks";
    static constexpr std::array<bitflags::FlagName, 5> NAMES{{
        {"PROMPT", 0x01},
        {"INPUT", 0x02},
        {"OUTPUT", 0x04},
        {"DONE_OK", 0x08},
        {"DONE_FAIL", 0x10},
    }};
};

inline constexpr RowMarks RowMarks::PROMPT{0x01};
inline constexpr RowMarks RowMarks::INPUT{0x02};
inline constexpr RowMarks RowMarks::OUTPUT{0x04};
inline constexpr RowMarks RowMarks::DONE_OK{0x08};
inline constexpr RowMarks RowMarks::DONE_FAIL{0x10};

}  // namespace kestrel_terminal::grid::row

namespace kestrel_terminal::term::cell {

class Flags : public bitflags::FlagSet<Flags, uint16_t> {
public:
    using FlagSet::FlagSet;
    static const Flags INVERSE, BOLD, ITALIC, BOLD_ITALIC, UNDERLINE, WRAPLINE, WIDE_CHAR,
        WIDE_CHAR_SPACER, DIM, DIM_BOLD, HIDDEN, STRIKEOUT, LEADING_WIDE_CHAR_SPACER,
        DOUBLE_UNDERLINE, UNDERCURL, DOTTED_UNDERLINE, DASHED_UNDERLINE, ALL_UNDERLINES;
    static constexpr std::string_view TYPE_NAME = "Flags";
    static constexpr std::array<bitflags::FlagName, 18> NAMES{{
        {"INVERSE", 0x1},
        {"BOLD", 0x2},
        {"ITALIC", 0x4},
        {"BOLD_ITALIC", 0x6},
        {"UNDERLINE", 0x8},
        {"WRAPLINE", 0x10},
        {"WIDE_CHAR", 0x20},
        {"WIDE_CHAR_SPACER", 0x40},
        {"DIM", 0x80},
        {"DIM_BOLD", 0x82},
        {"HIDDEN", 0x100},
        {"STRIKEOUT", 0x200},
        {"LEADING_WIDE_CHAR_SPACER", 0x400},
        {"DOUBLE_UNDERLINE", 0x800},
        {"UNDERCURL", 0x1000},
        {"DOTTED_UNDERLINE", 0x2000},
        {"DASHED_UNDERLINE", 0x4000},
        {"ALL_UNDERLINES", 0x7808},
    }};
};

inline constexpr Flags Flags::INVERSE{0x1};
inline constexpr Flags Flags::BOLD{0x2};
inline constexpr Flags Flags::ITALIC{0x4};
inline constexpr Flags Flags::BOLD_ITALIC{0x6};
inline constexpr Flags Flags::UNDERLINE{0x8};
inline constexpr Flags Flags::WRAPLINE{0x10};
inline constexpr Flags Flags::WIDE_CHAR{0x20};
inline constexpr Flags Flags::WIDE_CHAR_SPACER{0x40};
inline constexpr Flags Flags::DIM{0x80};
inline constexpr Flags Flags::DIM_BOLD{0x82};
inline constexpr Flags Flags::HIDDEN{0x100};
inline constexpr Flags Flags::STRIKEOUT{0x200};
inline constexpr Flags Flags::LEADING_WIDE_CHAR_SPACER{0x400};
inline constexpr Flags Flags::DOUBLE_UNDERLINE{0x800};
inline constexpr Flags Flags::UNDERCURL{0x1000};
inline constexpr Flags Flags::DOTTED_UNDERLINE{0x2000};
inline constexpr Flags Flags::DASHED_UNDERLINE{0x4000};
inline constexpr Flags Flags::ALL_UNDERLINES{0x7808};

}  // namespace kestrel_terminal::term::cell

// `{}` gives the text form; `{:x}`, `{:#X}`, `{:o}`, `{:b}`, `{:d}` (with width,
// fill and the alternate prefix) give the raw value in that base.
template <class T>
requires kestrel_terminal::bitflags::IsFlagSet<T>
struct fmt::formatter<T> {
    fmt::formatter<uint32_t> number;
    fmt::formatter<std::string_view> text;
    bool numeric = false;

    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        while (it != ctx.end() && *it != '}') ++it;
        if (it != ctx.begin()) {
            char type = *(it - 1);
            numeric = type == 'x' || type == 'X' || type == 'o' || type == 'b' || type == 'd';
        }
        return numeric ? number.parse(ctx) : text.parse(ctx);
    }
    template <class Ctx>
    auto format(const T& flags, Ctx& ctx) const {
        if (numeric) return number.format(uint32_t(flags.bits()), ctx);
        std::string names = flags.text();
        return text.format(std::string_view(names), ctx);
    }
};
