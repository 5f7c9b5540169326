// The grid: the visible screen plus the scrollback above it.
//
// Rows live in a ring (`Storage`), so scrolling the whole screen up moves no
// cell data; rows that fall out of a full scrollback are reused in place as
// the new bottom lines. Lines are addressed from the top of the screen: 0 is
// the top line, lines - 1 the bottom one and -1, -2, ... the history, -1 the
// newest. The grid never fails: callers keep lines and columns >= 1, regions
// within 0..lines and the cursor on the screen.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

#include "kestrel_terminal/grid/row.hpp"
#include "kestrel_terminal/grid/storage.hpp"
#include "kestrel_terminal/point.hpp"
#include "kestrel_terminal/term/cell.hpp"
#include "vetch/ansi.hpp"

namespace kestrel_terminal::grid {

using term::cell::Cell;
using vetch::ansi::CharsetSlot;
using vetch::ansi::StandardCharset;

// A half-open range of screen lines start..end.
struct LineRange {
    Line start = 0;
    Line end = 0;
    friend bool operator==(const LineRange&, const LineRange&) = default;
};

// The four designated character sets, G0 to G3.
struct Charsets {
    std::array<StandardCharset, 4> slots{StandardCharset::Ascii, StandardCharset::Ascii,
                                         StandardCharset::Ascii, StandardCharset::Ascii};
    StandardCharset& operator[](CharsetSlot slot) { return slots[size_t(slot)]; }
    StandardCharset operator[](CharsetSlot slot) const { return slots[size_t(slot)]; }
    friend bool operator==(const Charsets&, const Charsets&) = default;
};

struct Cursor {
    Point point;
    // The cell whose colours, flags and extras new characters take.
    Cell template_cell;
    Charsets charsets;
    // The last character went into the last column: the next printable
    // character wraps first.
    bool input_needs_wrap = false;
    // Meaningful on a saved cursor only, which brings them back on restore:
    // whether origin mode was on and which set was shifted in (SO/SI). The
    // live cursor keeps them at rest; the terminal holds its own.
    bool origin = false;
    CharsetSlot active_charset = CharsetSlot::G0;
    friend bool operator==(const Cursor&, const Cursor&) = default;
};

// How far to move the view into the history.
struct Scroll {
    enum class Kind { Delta, PageUp, PageDown, Top, Bottom };
    Kind kind = Kind::Delta;
    int32_t delta = 0;  // Delta only: positive scrolls back into history
};

class Grid {
public:
    // Shown each row that leaves the scrollback for good, oldest first, just
    // before the row is reused or freed.
    using Eviction = std::function<void(const Row&)>;

    Grid(size_t lines, size_t columns, size_t max_scroll_limit);
    // A grid as stored elsewhere (a checkpoint), already checked against the
    // sizes it claims.
    Grid(Storage raw, size_t columns, size_t lines, size_t display_offset, size_t max_scroll_limit);
    // An independent copy sharing the cells' extras; the eviction observer
    // is not copied.
    Grid(const Grid& other);
    Grid& operator=(const Grid& other);
    Grid(Grid&&) = default;
    Grid& operator=(Grid&&) = default;

    Cursor cursor;
    Cursor saved_cursor;

    Row& operator[](Line line) { return raw_[line]; }
    const Row& operator[](Line line) const { return raw_[line]; }
    const Cell& operator[](Point p) const { return raw_[p.line][p.column]; }
    Cell& cell_mut(Point p) { return raw_[p.line].cell_mut(p.column); }
    // The cell under the cursor, for writing.
    Cell& cursor_cell() { return cell_mut(cursor.point); }

    size_t columns() const { return columns_; }
    size_t screen_lines() const { return lines_; }
    size_t history_size() const { return raw_.len() > lines_ ? raw_.len() - lines_ : 0; }
    size_t total_lines() const { return raw_.len(); }
    Line topmost_line() const { return -Line(history_size()); }
    Line bottommost_line() const { return Line(lines_) - 1; }
    Column last_column() const { return columns_ - 1; }
    size_t display_offset() const { return display_offset_; }
    size_t max_scroll_limit() const { return max_scroll_limit_; }
    const Storage& raw() const { return raw_; }
    Storage& raw_mut() { return raw_; }

    // Whether history rows are kept packed (the default). Off, every row
    // stays full: the same grid as seen from outside, for comparisons.
    bool compact_history() const { return raw_.compact(); }
    void set_compact_history(bool compact) { raw_.set_compact(compact); }

    void set_eviction(Eviction eviction) { eviction_ = std::move(eviction); }
    // Moves the view within 0..history size.
    void scroll_display(Scroll scroll);
    void set_max_scroll_limit(size_t limit);

    // Text in region start..end moves up by `positions`; blank lines (cursor
    // template) appear at its bottom. A region starting at line 0 pushes its
    // top lines into the history.
    void scroll_up(LineRange region, size_t positions);
    // Text moves down; blank lines appear at the region's top. History never
    // moves.
    void scroll_down(LineRange region, size_t positions);
    // Resets each screen line of the range with the cursor template.
    void reset_region(LineRange range);
    void reset_region() { reset_region({0, Line(lines_)}); }
    // Pushes the screen's content into history, leaving a blank screen.
    void clear_viewport();
    void clear_history();
    // No history, default cursors, every line blank.
    void reset();
    // Changes the size; with `reflow`, wrapped lines are rejoined and
    // re-wrapped at the new width and the cursors follow their text.
    void resize(bool reflow, size_t lines, size_t columns);

private:
    friend class Resizer;
    void evict_top(size_t count);
    // Packs the rows that just left the screen, handing their cell arrays
    // to the rows that take their place at the region's bottom.
    void pack_scrolled(Line region_end, size_t positions);
    void shrink_lines(bool reflow, size_t target);
    void grow_lines(bool reflow, size_t target);
    void shrink_columns(bool reflow, size_t target);
    void grow_columns(bool reflow, size_t target);

    Storage raw_;
    size_t columns_;
    size_t lines_;
    size_t display_offset_ = 0;
    size_t max_scroll_limit_;
    Eviction eviction_;
    // The process's unpack count when this grid last shed its copies.
    uint64_t unpacks_seen_ = 0;
};

}  // namespace kestrel_terminal::grid
