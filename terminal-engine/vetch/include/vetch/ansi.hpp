// The engine's shared vocabulary: colours, modes, attributes, cursor shapes,
// erase modes, charsets, keyboard-protocol flags, hyperlinks and prompt marks.
//
// The dispatcher produces these values, the terminal handler consumes them
// and the grid stores some of them in every cell, so the cell-sized ones
// (`Color`, `Rgb`) are small and trivially copyable. Every type has the
// printed form that diagnostic lines use (`to_string`), e.g. Named(Insert),
// Foreground(Indexed(196)), Rgb { r: 1, g: 2, b: 3 }.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "vetch/flags.hpp"

namespace vetch::ansi {

// ---------------------------------------------------------------- colours

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;

    // WCAG 2.0 contrast ratio between the two colours, at least 1.
    double contrast(const Rgb& other) const;
    // Each component times `factor`, clamped to 0..255 and truncated.
    Rgb operator*(float factor) const;
    // "#rrggbb" in lower case.
    std::string hex() const;
    // Reads "#rrggbb" or "0xrrggbb"; anything else gives nothing.
    static std::optional<Rgb> from_hex(std::string_view text);
};

// Named colours; the value is the colour's index in the terminal's palette.
enum class NamedColor : uint16_t {
    Black = 0,
    Red,
    Green,
    Yellow,
    Blue,
    Magenta,
    Cyan,
    White,
    BrightBlack,
    BrightRed,
    BrightGreen,
    BrightYellow,
    BrightBlue,
    BrightMagenta,
    BrightCyan,
    BrightWhite,
    Foreground = 256,
    Background,
    Cursor,
    DimBlack,
    DimRed,
    DimGreen,
    DimYellow,
    DimBlue,
    DimMagenta,
    DimCyan,
    DimWhite,
    BrightForeground,
    DimForeground,
};

inline constexpr std::size_t NAMED_COLOR_COUNT = 29;
// Every named colour in variant order (0..28).
extern const std::array<NamedColor, NAMED_COLOR_COUNT> ALL_NAMED_COLORS;

std::string_view name(NamedColor c);
// Position 0..28 of the colour in variant order.
std::size_t variant_index(NamedColor c);
std::optional<NamedColor> named_color_from_name(std::string_view name);
// A palette value 0..15 or 256..268; anything else gives nothing.
std::optional<NamedColor> named_color_from_value(uint16_t value);

// A colour: named, an RGB triple ("Spec") or a palette index. Four bytes,
// so that a cell with two colours stays small.
class Color {
public:
    enum class Kind : uint8_t { Named, Spec, Indexed };

    constexpr Color() : Color(NamedColor::Foreground) {}
    constexpr Color(NamedColor c)  // NOLINT: implicit on purpose
        : kind_(Kind::Named),
          a_(static_cast<uint8_t>(static_cast<uint16_t>(c) & 0xff)),
          b_(static_cast<uint8_t>(static_cast<uint16_t>(c) >> 8)) {}
    constexpr Color(Rgb rgb)  // NOLINT: implicit on purpose
        : kind_(Kind::Spec), a_(rgb.r), b_(rgb.g), c_(rgb.b) {}
    static constexpr Color indexed(uint8_t index) {
        Color c;
        c.kind_ = Kind::Indexed;
        c.a_ = index;
        c.b_ = 0;
        return c;
    }

    constexpr Kind kind() const { return kind_; }
    constexpr bool is_named() const { return kind_ == Kind::Named; }
    constexpr bool is_spec() const { return kind_ == Kind::Spec; }
    constexpr bool is_indexed() const { return kind_ == Kind::Indexed; }
    // Valid only for the matching kind.
    constexpr NamedColor named() const { return static_cast<NamedColor>(a_ | (b_ << 8)); }
    constexpr Rgb spec() const { return Rgb{a_, b_, c_}; }
    constexpr uint8_t index() const { return a_; }

    friend constexpr bool operator==(const Color&, const Color&) = default;

private:
    Kind kind_;
    uint8_t a_ = 0;
    uint8_t b_ = 0;
    uint8_t c_ = 0;
};
static_assert(sizeof(Color) == 4);

// ------------------------------------------------------------------ modes

enum class ModeName : uint16_t { Insert = 4, LineFeedNewLine = 20 };

// A standard (ANSI) mode: named, or unknown with the number as received.
class Mode {
public:
    static Mode from_raw(uint16_t number);
    std::optional<ModeName> name() const { return name_; }
    uint16_t raw() const { return raw_; }
    friend bool operator==(const Mode&, const Mode&) = default;

private:
    std::optional<ModeName> name_;
    uint16_t raw_ = 0;
};

enum class PrivateModeName : uint16_t {
    CursorKeys = 1,
    ColumnMode = 3,
    Origin = 6,
    LineWrap = 7,
    BlinkingCursor = 12,
    ShowCursor = 25,
    ReportMouseClicks = 1000,
    ReportCellMouseMotion = 1002,
    ReportAllMouseMotion = 1003,
    ReportFocusInOut = 1004,
    Utf8Mouse = 1005,
    SgrMouse = 1006,
    AlternateScroll = 1007,
    UrgencyHints = 1042,
    SwapScreenAndSetRestoreCursor = 1049,
    BracketedPaste = 2004,
    SyncUpdate = 2026,
};

// A DEC private mode: named, or unknown with the number as received.
class PrivateMode {
public:
    static PrivateMode from_raw(uint16_t number);
    static PrivateMode named(PrivateModeName n) { return from_raw(static_cast<uint16_t>(n)); }
    std::optional<PrivateModeName> name() const { return name_; }
    uint16_t raw() const { return raw_; }
    friend bool operator==(const PrivateMode&, const PrivateMode&) = default;

private:
    std::optional<PrivateModeName> name_;
    uint16_t raw_ = 0;
};

std::string_view name(ModeName m);
std::string_view name(PrivateModeName m);

// ------------------------------------------------------------- attributes

enum class AttributeKind : uint8_t {
    Reset,
    Bold,
    Dim,
    Italic,
    Underline,
    DoubleUnderline,
    Undercurl,
    DottedUnderline,
    DashedUnderline,
    BlinkSlow,
    BlinkFast,
    Reverse,
    Hidden,
    Strike,
    CancelBold,
    CancelBoldDim,
    CancelItalic,
    CancelUnderline,
    CancelBlink,
    CancelReverse,
    CancelHidden,
    CancelStrike,
    Foreground,
    Background,
    UnderlineColor,
};

std::string_view name(AttributeKind k);

// One graphic-rendition change. `color` is set for Foreground and
// Background, optional for UnderlineColor (none removes it) and empty for
// every other kind.
struct Attribute {
    AttributeKind kind = AttributeKind::Reset;
    std::optional<Color> color;

    static Attribute plain(AttributeKind k) { return {k, std::nullopt}; }
    static Attribute foreground(Color c) { return {AttributeKind::Foreground, c}; }
    static Attribute background(Color c) { return {AttributeKind::Background, c}; }
    static Attribute underline_color(std::optional<Color> c) {
        return {AttributeKind::UnderlineColor, c};
    }
    friend bool operator==(const Attribute&, const Attribute&) = default;
};

// ----------------------------------------------------------------- cursor

enum class CursorShape : uint8_t { Block, Underline, Beam, HollowBlock, Hidden };

struct CursorStyle {
    CursorShape shape = CursorShape::Block;
    bool blinking = false;
    friend bool operator==(const CursorStyle&, const CursorStyle&) = default;
};

std::string_view name(CursorShape s);

// ------------------------------------------------------ erasing and tabs

enum class ScreenEraseMode : uint8_t { Below, Above, All, Saved };
enum class LineEraseMode : uint8_t { Right, Left, All };
// TBC: the stop at the cursor's column (0) or every stop (3).
enum class TabulationClearMode : uint8_t { Current, All };

std::string_view name(ScreenEraseMode m);
std::string_view name(LineEraseMode m);
std::string_view name(TabulationClearMode m);

// --------------------------------------------------------------- charsets

enum class CharsetSlot : uint8_t { G0, G1, G2, G3 };
enum class StandardCharset : uint8_t { Ascii, SpecialCharacterAndLineDrawing };

std::string_view name(CharsetSlot s);
std::string_view name(StandardCharset c);
std::optional<StandardCharset> standard_charset_from_name(std::string_view name);

// ------------------------------------------------------ keyboard protocol

// The keyboard enhancements a program asks for (8 bits).
class KeyboardModes {
public:
    static constexpr uint8_t NO_MODE = 0x0;
    static constexpr uint8_t DISAMBIGUATE_ESC_CODES = 0x1;
    static constexpr uint8_t REPORT_EVENT_TYPES = 0x2;
    static constexpr uint8_t REPORT_ALTERNATE_KEYS = 0x4;
    static constexpr uint8_t REPORT_ALL_KEYS_AS_ESC = 0x8;
    static constexpr uint8_t REPORT_ASSOCIATED_TEXT = 0x10;
    static constexpr uint8_t ALL = 0x1f;

    constexpr KeyboardModes() = default;
    constexpr explicit KeyboardModes(uint8_t bits) : bits_(bits) {}
    constexpr uint8_t bits() const { return bits_; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr bool contains(uint8_t bits) const { return (bits_ & bits) == bits; }
    friend constexpr bool operator==(KeyboardModes, KeyboardModes) = default;

    static const std::array<FlagName, 6>& names();
    // "DISAMBIGUATE_ESC_CODES | REPORT_EVENT_TYPES"; "" when empty.
    std::string text() const;
    static base::Result<KeyboardModes> parse(std::string_view text);

private:
    uint8_t bits_ = 0;
};

// How a new set of keyboard modes combines with the active one.
enum class KeyboardModeApply : uint8_t { Replace, Union, Difference };

std::string_view name(KeyboardModeApply a);

// ------------------------------------------------------- hyperlinks, marks

// OSC 8 as the program sent it: no id when it gave none.
struct Hyperlink {
    std::optional<std::string> id;
    std::string uri;
    friend bool operator==(const Hyperlink&, const Hyperlink&) = default;
};

enum class CommandStatus : uint8_t { Succeeded, Failed };

// A shell-integration mark (OSC 133 / OSC 633). `status` is only meaningful
// for CommandEnd, where none means the outcome is unknown.
struct SemanticPromptKind {
    enum class Kind : uint8_t { PromptStart, InputStart, OutputStart, CommandEnd };
    Kind kind = Kind::PromptStart;
    std::optional<CommandStatus> status;

    static SemanticPromptKind prompt_start() { return {Kind::PromptStart, std::nullopt}; }
    static SemanticPromptKind input_start() { return {Kind::InputStart, std::nullopt}; }
    static SemanticPromptKind output_start() { return {Kind::OutputStart, std::nullopt}; }
    static SemanticPromptKind command_end(std::optional<CommandStatus> s) {
        return {Kind::CommandEnd, s};
    }
    friend bool operator==(const SemanticPromptKind&, const SemanticPromptKind&) = default;
};

// ---------------------------------------------------------- printed forms

std::string to_string(const Rgb& rgb);               // Rgb { r: 1, g: 2, b: 3 }
std::string to_string(const Color& c);               // Named(Red), Spec(Rgb {..}), Indexed(4)
std::string to_string(const Mode& m);                // Named(Insert), Unknown(12)
std::string to_string(const PrivateMode& m);         // Named(SyncUpdate), Unknown(2027)
std::string to_string(const Attribute& a);           // Bold, Foreground(Named(Red)), ...
std::string to_string(const CursorStyle& s);         // CursorStyle { shape: Beam, blinking: true }
std::string to_string(KeyboardModes m);              // KeyboardModes(0x0), KeyboardModes(A | B)
std::string to_string(const Hyperlink& h);           // Hyperlink { id: Some("a"), uri: "x" }
std::string to_string(const SemanticPromptKind& k);  // PromptStart, CommandEnd(Some(Failed))

}  // namespace vetch::ansi
