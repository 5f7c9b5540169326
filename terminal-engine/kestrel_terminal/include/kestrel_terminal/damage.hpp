// Which cells of the visible screen changed since the last render.
//
// One record per screen line holds the damaged column span; `full` says the
// whole screen needs repainting regardless. A renderer runs `collect` once per
// frame and then `reset`. With `scroll_shift` on, a whole-screen scroll up
// moves the records with their content instead of damaging everything, so a
// program printing line after line costs only the new bottom lines.
//
// No lock of its own: it is guarded by whatever guards its terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "kestrel_terminal/point.hpp"

namespace kestrel_terminal::term {

// The damaged columns left..right of one screen line; undamaged when
// left > right (left = columns, right = 0).
struct LineDamage {
    size_t line = 0;
    size_t left = 0;
    size_t right = 0;

    static LineDamage undamaged(size_t line, size_t columns) { return {line, columns, 0}; }
    bool is_damaged() const { return left <= right; }
    void expand(size_t from, size_t to) {
        if (from < left) left = from;
        if (to > right) right = to;
    }
    friend bool operator==(const LineDamage&, const LineDamage&) = default;
};

// Walks the damaged records of the visible window, leaving out the bottom
// `display_offset` screen lines (below the window while the view is scrolled
// back) and reporting line numbers relative to the window's top. Borrows the
// records: the tracker must not change while it is alive.
class TermDamageIterator {
public:
    TermDamageIterator(std::span<const LineDamage> records, size_t display_offset);
    std::optional<LineDamage> next();

private:
    std::span<const LineDamage> records_;
    size_t pos_ = 0;
    size_t display_offset_;
};

struct FullDamage {};
// The answer to a damage query: repaint everything, or the lines yielded.
using TermDamage = std::variant<FullDamage, TermDamageIterator>;

class TermDamageState {
public:
    // One undamaged record per screen line; starts fully damaged.
    TermDamageState(size_t columns, size_t screen_lines);

    std::vector<LineDamage> lines;
    Point last_cursor;
    // Lines scrolled off the top by whole-screen scrolls; only ever grows
    // (wrapping), so a reader subtracts its last value to learn the movement.
    uint64_t scrolled_lines = 0;
    bool full = true;
    bool scroll_shift = false;

    // Fresh records for a new size, fully damaged; `scrolled_lines` and
    // `scroll_shift` stay.
    void resize(size_t columns, size_t screen_lines);
    // After a render: nothing damaged, `full` off.
    void reset(size_t columns);
    void mark_fully_damaged() { full = true; }
    // Widen line `point.line`'s span to take in the column. The line must be
    // a screen line.
    void damage_point(Point point);
    void damage_line(size_t line, size_t left, size_t right);
    // Move the records up by `count` (at most the number of records) as the
    // content moved; the bottom `count` records become damaged across the
    // full width. Rotates in place.
    void scroll_up(size_t count, size_t columns);
    // The damage query: insert mode damages everything (inserting shifts the
    // rest of the line); the cursor's old and new cells always count as
    // damaged. Remembers `cursor` for the next query.
    TermDamage collect(Point cursor, bool insert_mode, size_t display_offset);
};

}  // namespace kestrel_terminal::term
