// State capture and comparison: a plain, self-contained picture of a pane's
// terminal (both screens cell by cell, the cursors, modes and the settings
// that decide how the next bytes are drawn), and the list of ways two such
// pictures differ.
//
// A capture owns copies of everything and stays valid after the terminal
// changes; it may be moved to and read on any thread. `capture` itself runs
// on the thread that owns the terminal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestrel_terminal/term.hpp"

namespace brisel_vt::term {
class VtTerm;
}

namespace brisel_vt::state {

using kestrel_terminal::term::Term;
using kestrel_terminal::term::cell::Flags;
using vetch::ansi::Color;
using vetch::ansi::CursorStyle;
using vetch::ansi::Rgb;
using vetch::ansi::StandardCharset;

struct CellState {
    char32_t c = U' ';
    Color fg;
    Color bg;
    Flags flags;
    std::vector<char32_t> marks;  // zero-width characters, in stored order
    std::optional<Color> underline;
    std::optional<std::pair<std::string, std::string>> link;  // id, uri

    friend bool operator==(const CellState&, const CellState&) = default;
};

struct CursorState {
    int32_t line = 0;
    uint64_t column = 0;
    bool pending_wrap = false;
    // The template's rendition, its flags reduced to the drawing attributes.
    CellState pen;
    std::array<StandardCharset, 4> special_charsets{};
    // A saved cursor's origin mode and shift state (G1 shifted in); always
    // false for a live cursor.
    bool origin = false;
    bool active_charset = false;

    friend bool operator==(const CursorState&, const CursorState&) = default;
};

struct ScreenState {
    // `history` scrollback rows (oldest first), then the screen's rows.
    std::vector<std::vector<CellState>> content;
    CursorState cursor;
    CursorState saved;
    uint64_t history = 0;
};

struct TermState {
    ScreenState primary;
    std::optional<ScreenState> alternate;     // only while it is up
    std::optional<CursorState> hidden_saved;  // only while it is not up
    std::vector<uint8_t> keyboard_stack;
    std::vector<uint8_t> inactive_keyboard_stack;
    std::vector<bool> tabs;
    std::vector<std::optional<std::string>> title_stack;
    std::vector<std::optional<Rgb>> colors;  // 269 palette slots
    std::optional<std::string> title;
    std::optional<std::string> cwd;  // path form
    uint64_t cols = 0;
    uint64_t rows = 0;
    std::pair<int32_t, int32_t> scroll_region;
    uint32_t modes = 0;  // without VI
    std::optional<CursorStyle> cursor_style;
    bool active_charset = false;  // G1 shifted in
    bool win32_input = false;
};

// A difference a caller accepts.
struct Tolerance {
    enum Kind : uint8_t {
        ROW = 0,     // row `line` of `screen`
        CURSOR = 1,  // with a CursorPart
        TITLES = 3,  // title and title stack
        SCROLL_REGION = 5,
    };
    enum CursorPart : uint8_t {
        POSITION = 0,       // position and pending wrap of `screen`'s cursor
        PENDING_WRAP = 1,   // pending wrap of every cursor of `screen`
        PRIMARY_SAVED = 2,  // the primary saved cursor (screen 0 only)
        STYLE = 3,          // the cursor style
    };
    uint8_t kind = 0;
    uint8_t part = 0;
    uint8_t screen = 0;
    int32_t line = 0;
};

// The terminal's state with up to `history` scrollback rows of the primary
// screen.
TermState capture(const term::VtTerm& term, uint64_t history);
// The same from the engine terminal and the two facts only the pane's
// terminal state keeps.
TermState capture_term(const Term& term, std::optional<std::string> cwd, bool win32_input,
                       uint64_t history);

// One line per difference, in a fixed order, minus what `tolerances` accept;
// empty when the two agree.
std::vector<std::string> differences(const TermState& expected, const TermState& got,
                                     std::span<const Tolerance> tolerances);

std::string to_string(const CellState& cell);
std::string to_string(const CursorState& cursor);

}  // namespace brisel_vt::state
