// The text selection of a terminal.
//
// A selection is two anchors, each a cell and the half of it the pointer was
// on, so a drag that starts on the right half of a cell leaves that cell
// out. The anchors stay in the order the user made them. Before drawing or
// copying, a selection becomes a `SelectionRange` of whole cells, widened to
// words or lines for the semantic and line kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kestrel_terminal/grid.hpp"
#include "kestrel_terminal/point.hpp"
#include "vetch/ansi.hpp"

namespace kestrel_terminal::selection {

enum class Side : uint8_t { Left = 0, Right = 1 };

struct Anchor {
    Point point;
    Side side = Side::Left;
    friend bool operator==(const Anchor&, const Anchor&) = default;
};

enum class SelectionType : uint8_t { Simple = 0, Block = 1, Semantic = 2, Lines = 3 };

// The cells a selection covers, top-left to bottom-right; `start` is never
// after `end`.
struct SelectionRange {
    Point start;
    Point end;
    bool is_block = false;

    SelectionRange(Point start, Point end, bool is_block);

    // A text range covers whole middle lines; a block range the same
    // columns on every line.
    bool contains(Point point) const;
    // Whether the cell at `point` is drawn selected. A block cursor on a
    // corner of the range keeps its own colours; a wide character counts as
    // selected when only its right half is inside.
    bool contains_cell(Point point, const grid::Cell& cell, Point cursor,
                       vetch::ansi::CursorShape cursor_shape) const;
    friend bool operator==(const SelectionRange&, const SelectionRange&) = default;
};

class Selection {
public:
    Selection(SelectionType ty, Point location, Side side);

    SelectionType ty;
    Anchor start;  // where the selection began
    Anchor end;    // where it was last extended to; may lie before `start`

    // Extends the selection to a new end.
    void update(Point point, Side side);
    bool is_empty() const;
    // Sets both sides so that the cells under both anchors are included.
    void include_all();
    // Whether the selection touches any of the lines first..last (inclusive).
    bool intersects_range(Line first, Line last) const;

    // Moves the selection with text scrolled by `delta` lines (positive: up)
    // inside `range`; a range starting at line 0 also takes the history
    // above it. Gives false when the selection left the range and must be
    // removed.
    [[nodiscard]] bool rotate(Line bottommost_line, Column last_column, grid::LineRange range,
                              int32_t delta);

    // The cells covered on `grid`, or none for an empty selection or one
    // that lies wholly above the history. `word_separators` end words for a
    // semantic selection.
    std::optional<SelectionRange> to_range(const grid::Grid& grid,
                                           std::string_view word_separators) const;

    // Ranges from anchors already ordered (`start` not after `end`) and
    // clamped into the grid.
    std::optional<SelectionRange> range_simple(Anchor start, Anchor end, std::size_t columns) const;
    std::optional<SelectionRange> range_block(Anchor start, Anchor end) const;
};

}  // namespace kestrel_terminal::selection
