// The serialiser's writer: the bytes of one snapshot and what it believes
// the replica holds at each point of the stream (rendition, character sets,
// last printed character). Internal to the serialize module.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "brisel_vt/serialize.hpp"

namespace brisel_vt::serialize {

using kestrel_terminal::grid::LineRange;
using kestrel_terminal::grid::Row;
using kestrel_terminal::term::Cell;
using kestrel_terminal::term::cell::Flags;
using kestrel_terminal::term::cell::Hyperlink;
using vetch::ansi::Color;
using vetch::ansi::NamedColor;

// Drawing attributes a pen carries.
inline constexpr Flags PEN_MASK{0x7b8f};

constexpr uint8_t PRIMARY = 0;
constexpr uint8_t ALTERNATE = 1;

// The rendition the writer believes the replica's cursor has.
struct Pen {
    std::optional<Hyperlink> hyperlink;
    std::optional<Color> underline_color;
    Flags flags;
    Color fg = NamedColor::Foreground;
    Color bg = NamedColor::Background;

    static Pen of(const Cell& cell);
};

// Same colours, drawing attributes, underline colour and hyperlink.
bool same_pen(const Cell& a, const Cell& b);

class Writer {
public:
    Writer(base::Bytes& out, size_t columns, std::optional<char32_t> preceding)
        : out_(out), columns_(columns), preceding_(preceding) {}

    // ---- primitives
    // Room for `n` more bytes, growing geometrically.
    void ensure(size_t n) {
        if (out_.capacity() - out_.size() < n) {
            out_.reserve(std::max(out_.size() + n, 2 * out_.capacity()));
        }
    }
    void raw(std::string_view bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    void byte(uint8_t b) { out_.push_back(b); }
    void csi() { raw("\x1b["); }
    void st() { raw("\x1b\\"); }
    void number(uint64_t n);
    void cha(size_t column);
    void cup(size_t line, size_t column);
    void private_mode(unsigned mode, bool on);
    void charset(size_t slot, bool line_drawing);
    void ascii_charsets();
    void keyboard_stack(std::span<const vetch::ansi::KeyboardModes> entries);
    // Prints a character as UTF-8; it becomes the replica's preceding one.
    void print(char32_t c);

    // ---- renditions
    void sgr(const Pen& pen);
    void set_pen(const Pen& pen);
    void cell_pen(const Cell& cell);
    void cursor_pen(const Cursor& cursor);
    void reset_background();
    void cell_text(const Cell& cell);

    // ---- cursors
    // Moves the replica's cursor there, re-creating a pending wrap where it
    // can. `region` is given only under origin mode.
    void place(const Grid& grid, const Cursor& cursor, uint8_t screen,
               std::optional<LineRange> region);
    void saved_cursor(const Grid& grid, const Cursor& saved, uint8_t screen);

    // ---- content
    // Rows in order; row i stands on grid line `first_line` + i.
    void rows(std::span<const Row* const> rows, uint8_t screen, Line first_line);

    // ---- record
    // `once`: only when no equal entry is in the list yet.
    void approximate(ApproxKind kind, uint8_t detail, uint8_t screen, Line line, bool once);
    void row_approx(RowDetail detail, uint8_t screen, Line line, bool once) {
        approximate(ApproxKind::Row, uint8_t(detail), screen, line, once);
    }

    const Pen& pen() const { return pen_; }
    void restore(Pen pen, std::array<bool, 4> charsets) {
        pen_ = std::move(pen);
        charsets_ = charsets;
    }
    const std::array<bool, 4>& charsets() const { return charsets_; }
    std::optional<char32_t> last_char() const { return last_char_; }
    void set_quiet(bool quiet) { quiet_ = quiet; }
    std::vector<Approximation> take_approximations() { return std::move(approximations_); }

private:
    void write_cells(const Row& row, size_t count, bool row_ends, uint8_t screen, Line line);
    size_t write_run(const Row& row, size_t j, size_t count);

    base::Bytes& out_;
    std::vector<Approximation> approximations_;
    Pen pen_;
    size_t columns_;
    std::optional<char32_t> last_char_;
    std::optional<char32_t> preceding_;
    std::array<bool, 4> charsets_{};
    bool quiet_ = false;
};

// The character `Writer::place` prints to re-create the cursor's pending
// wrap, or none when it prints nothing.
std::optional<char32_t> pending_print(const Grid& grid, const Cursor& cursor, size_t columns,
                                      std::optional<char32_t> preceding);

}  // namespace brisel_vt::serialize
