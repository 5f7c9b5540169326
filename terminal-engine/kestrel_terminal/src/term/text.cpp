// Printing, the cursor's motion, tabs, charsets, saved cursors, rendition
// and prompt marks.
//
// Printing is the hot path. No damage is recorded per character: the
// renderer's damage query covers printed cells through the cursor's old and
// new positions.
#include <algorithm>

#include "kestrel_terminal/char_width.hpp"
#include "kestrel_terminal/term.hpp"
#include "term/log.hpp"

namespace kestrel_terminal::term {

using grid::RowMarks;
using vetch::ansi::AttributeKind;
using vetch::ansi::Color;
using vetch::ansi::NamedColor;
using vetch::ansi::StandardCharset;

namespace {

// DEC special graphics for 0x5F..0x7E; everything else passes unchanged.
constexpr char32_t SPECIAL_GRAPHICS[32] = {
    0x0020, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,  // _ ` a b c d e f
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,  // g h i j k l m n
    0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,  // o p q r s t u v
    0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,  // w x y z { | } ~
};

char32_t map_charset(StandardCharset charset, char32_t c) {
    if (charset == StandardCharset::SpecialCharacterAndLineDrawing && c >= 0x5F && c <= 0x7E) {
        return SPECIAL_GRAPHICS[c - 0x5F];
    }
    return c;
}

constexpr Flags WIDE_PAIR = Flags::WIDE_CHAR | Flags::WIDE_CHAR_SPACER;

// Stores the template's rendition and `c` into `cell`. Extras are shared,
// and left alone when neither side has any (the common case).
inline void store(Cell& cell, const Cell& tmpl, char32_t c) {
    cell.c = c;
    cell.fg = tmpl.fg;
    cell.bg = tmpl.bg;
    cell.flags = tmpl.flags;
    if (cell.extra || tmpl.extra) cell.extra = tmpl.extra;
}

bool needs_care(std::span<const Cell> cells) {
    bool care = false;
#pragma GCC unroll 4
    for (const Cell& cell : cells) {
        care |= cell.flags.intersects(WIDE_PAIR);
        care |= bool(cell.extra);
    }
    return care;
}

}  // namespace

// ------------------------------------------------------------------ text

void Term::write_at_cursor(char32_t c) {
    auto& cur = grid.cursor;
    c = map_charset(cur.charsets[active_charset], c);
    Line line = cur.point.line;
    Column col = cur.point.column;
    auto& row = grid[line];
    Cell& cell = row.cell_mut(col);
    if (cell.flags.intersects(WIDE_PAIR)) {
        // The cell belongs to a wide pair: undo the pair's other half.
        if (cell.flags.contains(Flags::WIDE_CHAR) && col + 1 < columns()) {
            row.cell_mut(col + 1).flags.remove(Flags::WIDE_CHAR_SPACER);
        } else if (col > 0) {
            row.cell_mut(col - 1).clear_wide();
        }
        if (col <= 1 && line > grid.topmost_line()) {
            grid[line - 1].last_mut().flags.remove(Flags::LEADING_WIDE_CHAR_SPACER);
        }
    }
    store(cell, cur.template_cell, c);
}

void Term::push_zerowidth(char32_t c) {
    auto& cur = grid.cursor;
    Column col = cur.point.column;
    if (!cur.input_needs_wrap && col > 0) --col;
    auto& row = grid[cur.point.line];
    if (row[col].flags.contains(Flags::WIDE_CHAR_SPACER) && col > 0) --col;
    if (row[col].zerowidth().size() >= MAX_ZEROWIDTH_PER_CELL) return;
    row.cell_mut(col).push_zerowidth(c);
}

void Term::input(char32_t c) {
    std::size_t width;
    if (c < 0x7F) {
        if (c < 0x20) return;
        width = 1;
    } else {
        if (c <= 0x9F) return;
        width = std::size_t(char_width(c));
    }
    if (width == 0) {
        push_zerowidth(c);
        return;
    }

    auto& cur = grid.cursor;
    if (cur.input_needs_wrap) wrap_input();

    const std::size_t cols = columns();
    if (mode.contains(TermMode::INSERT) && cur.point.column + width < cols) {
        auto cells = grid[cur.point.line].cells_mut();
        std::rotate(cells.begin() + std::ptrdiff_t(cur.point.column),
                    cells.end() - std::ptrdiff_t(width), cells.end());
    }

    if (width == 1) {
        write_at_cursor(c);
    } else {
        if (cur.point.column + 1 >= cols) {
            if (!mode.contains(TermMode::LINE_WRAP)) {
                // No room and no wrapping: the character is dropped.
                cur.input_needs_wrap = true;
                return;
            }
            cur.template_cell.flags.insert(Flags::LEADING_WIDE_CHAR_SPACER);
            write_at_cursor(U' ');
            cur.template_cell.flags.remove(Flags::LEADING_WIDE_CHAR_SPACER);
            wrap_input();
        }
        Flags& tflags = cur.template_cell.flags;
        const Column col = cur.point.column;
        auto cells =
            col + 2 <= cols ? grid[cur.point.line].range_mut(col, col + 2) : std::span<Cell>();
        if (!cells.empty() && !(cells[0].flags | cells[1].flags).intersects(WIDE_PAIR)) {
            // Neither cell is part of a wide pair, so there is nothing to
            // undo; no charset maps a wide character or a space.
            tflags.insert(Flags::WIDE_CHAR);
            store(cells[0], cur.template_cell, c);
            tflags.remove(Flags::WIDE_CHAR);
            cur.point.column += 1;
            tflags.insert(Flags::WIDE_CHAR_SPACER);
            store(cells[1], cur.template_cell, U' ');
            tflags.remove(Flags::WIDE_CHAR_SPACER);
        } else {
            write_wide_at_cursor(c);
        }
    }

    if (cur.point.column + 1 < cols) {
        cur.point.column += 1;
    } else {
        cur.input_needs_wrap = true;
    }
}

// Writes a wide character and its spacer over cells that may belong to
// other wide pairs, undoing each pair on the way.
void Term::write_wide_at_cursor(char32_t c) {
    auto& cur = grid.cursor;
    cur.template_cell.flags.insert(Flags::WIDE_CHAR);
    write_at_cursor(c);
    cur.template_cell.flags.remove(Flags::WIDE_CHAR);
    cur.point.column += 1;
    cur.template_cell.flags.insert(Flags::WIDE_CHAR_SPACER);
    write_at_cursor(U' ');
    cur.template_cell.flags.remove(Flags::WIDE_CHAR_SPACER);
}

void Term::input_ascii(std::string_view run) {
    auto& cur = grid.cursor;
    // Insert mode, line drawing and a pending wrap without LINE_WRAP are rare;
    // they take the general path.
    if (mode.contains(TermMode::INSERT) || cur.charsets[active_charset] != StandardCharset::Ascii) {
        for (char ch : run) input(static_cast<unsigned char>(ch));
        return;
    }
    const std::size_t cols = columns();
    std::size_t i = 0;
    while (i < run.size()) {
        if (cur.input_needs_wrap) {
            wrap_input();
            if (cur.input_needs_wrap) {
                // LINE_WRAP is off: every further character lands in the
                // last column, so only the last one stays.
                write_at_cursor(static_cast<unsigned char>(run.back()));
                return;
            }
        }
        Line line = cur.point.line;
        Column col = cur.point.column;
        std::size_t n = std::min(run.size() - i, cols - col);
        auto& row = grid[line];
        // Cells from the row's occupancy mark on are blanks from its last
        // reset: no wide pair to undo, no extras to drop.
        const std::size_t fresh = std::clamp(row.occ(), col, col + n) - col;
        auto cells = row.range_mut(col, col + n);
        const char* text = run.data() + i;
        // The rendition in locals: stores into cells could alias the
        // template as far as the compiler knows, forcing a reload per cell.
        const Cell& tmpl = cur.template_cell;
        const Color fg = tmpl.fg;
        const Color bg = tmpl.bg;
        const Flags flags = tmpl.flags;
        const bool extras = bool(tmpl.extra);
        std::size_t k = 0;
        // Only a cell of a wide pair or one with extras needs care: when
        // there is none, every store below goes without a check.
        const std::size_t careful =
            extras || needs_care(cells.first(fresh)) ? (extras ? n : fresh) : 0;
        for (; k < careful; ++k) {
            auto c = static_cast<unsigned char>(text[k]);
            Cell& cell = cells[k];
            if (cell.flags.intersects(WIDE_PAIR)) {
                cur.point.column = col + k;
                write_at_cursor(c);
                continue;
            }
            cell.c = c;
            cell.fg = fg;
            cell.bg = bg;
            cell.flags = flags;
            if (extras || cell.extra) cell.extra = tmpl.extra;
        }
        Cell* out = cells.data();
        // Cells past the old mark already carry the default rendition in
        // the reset's background (that of the row's last cell, which lies
        // past the mark); in that rendition only the characters change.
        std::size_t plain_from = n;
        if (fresh < n && cell::is_default_fg(fg) && flags.is_empty() && bg == row[cols - 1].bg) {
            plain_from = std::max(k, fresh);
        }
#pragma GCC unroll 4
        for (; k < plain_from; ++k) {
            Cell& cell = out[k];
            cell.c = static_cast<unsigned char>(text[k]);
            cell.fg = fg;
            cell.bg = bg;
            cell.flags = flags;
        }
#pragma GCC unroll 4
        for (; k < n; ++k) out[k].c = static_cast<unsigned char>(text[k]);
        i += n;
        if (col + n < cols) {
            cur.point.column = col + n;
        } else {
            cur.point.column = cols - 1;
            cur.input_needs_wrap = true;
        }
    }
}

std::size_t Term::repeat_limit() const {
    return columns() * screen_lines();
}

void Term::wrap_input() {
    if (!mode.contains(TermMode::LINE_WRAP)) return;
    TERM_TRACE("Wrapping input");
    auto& cur = grid.cursor;
    grid.cursor_cell().flags.insert(Flags::WRAPLINE);
    if (cur.point.line + 1 >= scroll_region.end) {
        linefeed();
    } else {
        damage_cursor();
        cur.point.line += 1;
    }
    cur.point.column = 0;
    cur.input_needs_wrap = false;
    damage_cursor();
}

// -------------------------------------------------------------- controls

void Term::bell() {
    TERM_TRACE("Bell");
    send(event::Bell{});
}

void Term::substitute() {
    TERM_TRACE("[unimplemented] Substitute");
}

void Term::carriage_return() {
    TERM_TRACE("Carriage return");
    auto& cur = grid.cursor;
    damage_cursor_line(0, cur.point.column);
    cur.point.column = 0;
    cur.input_needs_wrap = false;
}

void Term::linefeed() {
    TERM_TRACE("Linefeed");
    auto& cur = grid.cursor;
    Line next = cur.point.line + 1;
    if (next == scroll_region.end) {
        scroll_up_relative(scroll_region.start, 1);
    } else if (next < Line(screen_lines())) {
        damage_cursor();
        cur.point.line = next;
        damage_cursor();
    }
}

void Term::backspace() {
    TERM_TRACE("Backspace");
    auto& cur = grid.cursor;
    if (cur.point.column == 0) return;
    Column old = cur.point.column;
    cur.point.column -= 1;
    cur.input_needs_wrap = false;
    damage_cursor_line(cur.point.column, old);
}

void Term::reverse_index() {
    TERM_TRACE("Reversing index");
    auto& cur = grid.cursor;
    if (cur.point.line == scroll_region.start) {
        scroll_down_relative(cur.point.line, 1);
    } else {
        damage_cursor();
        cur.point.line = std::max(cur.point.line - 1, 0);
        damage_cursor();
    }
}

// ---------------------------------------------------------------- motion

void Term::goto_absolute(int64_t line, Column column) {
    auto& cur = grid.cursor;
    int64_t limit = mode.contains(TermMode::ORIGIN) ? int64_t(scroll_region.end) - 1
                                                    : int64_t(screen_lines()) - 1;
    damage_cursor();
    cur.point.line = Line(std::max<int64_t>(0, std::min(limit, line)));
    cur.point.column = std::min(column, grid.last_column());
    damage_cursor();
    cur.input_needs_wrap = false;
}

void Term::go_to(int32_t line, std::size_t column) {
    TERM_TRACE("Going to: line={}, col={}", line, column);
    int64_t origin = mode.contains(TermMode::ORIGIN) ? scroll_region.start : 0;
    goto_absolute(int64_t(line) + origin, column);
}

void Term::goto_line(int32_t line) {
    TERM_TRACE("Going to line: {}", line);
    go_to(line, grid.cursor.point.column);
}

namespace {
// Counts in signed line arithmetic; nothing a program sends comes close.
int64_t count_lines(std::size_t count) {
    return int64_t(std::min<std::size_t>(count, INT32_MAX));
}
}  // namespace

void Term::goto_col(std::size_t column) {
    TERM_TRACE("Going to column: {}", column);
    Line line = grid.cursor.point.line;
    TERM_TRACE("Going to: line={}, col={}", line, column);
    goto_absolute(line, column);
}

namespace {
// A cursor that starts inside the scrolling region stops at its margins, as
// on every terminal since the VT100; elsewhere only the screen's edges (or
// origin mode's limit) hold it.
int64_t vertical_target(Line from, int64_t delta, LineRange region) {
    int64_t line = int64_t(from) + delta;
    if (from < region.start || from >= region.end) return line;
    return std::clamp<int64_t>(line, region.start, int64_t(region.end) - 1);
}
}  // namespace

void Term::move_up(std::size_t count) {
    TERM_TRACE("Moving up: {}", count);
    auto& p = grid.cursor.point;
    int64_t line = vertical_target(p.line, -count_lines(count), scroll_region);
    TERM_TRACE("Going to: line={}, col={}", line, p.column);
    goto_absolute(line, p.column);
}

void Term::move_down(std::size_t count) {
    TERM_TRACE("Moving down: {}", count);
    auto& p = grid.cursor.point;
    int64_t line = vertical_target(p.line, count_lines(count), scroll_region);
    TERM_TRACE("Going to: line={}, col={}", line, p.column);
    goto_absolute(line, p.column);
}

void Term::move_up_and_cr(std::size_t count) {
    TERM_TRACE("Moving up and cr: {}", count);
    int64_t line = vertical_target(grid.cursor.point.line, -count_lines(count), scroll_region);
    TERM_TRACE("Going to: line={}, col={}", line, 0);
    goto_absolute(line, 0);
}

void Term::move_down_and_cr(std::size_t count) {
    TERM_TRACE("Moving down and cr: {}", count);
    int64_t line = vertical_target(grid.cursor.point.line, count_lines(count), scroll_region);
    TERM_TRACE("Going to: line={}, col={}", line, 0);
    goto_absolute(line, 0);
}

void Term::move_forward(std::size_t count) {
    TERM_TRACE("Moving forward: {}", count);
    auto& cur = grid.cursor;
    Column old = cur.point.column;
    Column last = grid.last_column();
    Column col = count >= last - std::min(old, last) ? last : old + count;
    damage_cursor_line(old, col);
    cur.point.column = col;
    cur.input_needs_wrap = false;
}

void Term::move_backward(std::size_t count) {
    TERM_TRACE("Moving backward: {}", count);
    auto& cur = grid.cursor;
    Column old = cur.point.column;
    Column col = old - std::min(count, old);
    damage_cursor_line(col, old);
    cur.point.column = col;
    cur.input_needs_wrap = false;
}

// ------------------------------------------------------------------ tabs

void Term::put_tab(uint16_t count) {
    auto& cur = grid.cursor;
    if (cur.input_needs_wrap) {
        // A tab after the last column acts as a line break.
        wrap_input();
        return;
    }
    Column last = grid.last_column();
    while (cur.point.column < columns() && count > 0) {
        --count;
        // Keep the tab in the text, so copied text keeps it.
        if (grid[cur.point].c == U' ') {
            grid.cursor_cell().c = map_charset(cur.charsets[active_charset], U'\t');
        }
        while (cur.point.column < last) {
            cur.point.column += 1;
            if (tabs[cur.point.column]) break;
        }
    }
}

void Term::set_horizontal_tabstop() {
    TERM_TRACE("Setting horizontal tabstop");
    tabs.set(grid.cursor.point.column, true);
}

void Term::clear_tabs(vetch::ansi::TabulationClearMode clear) {
    TERM_TRACE("Clearing tabs: {}", vetch::ansi::name(clear));
    if (clear == vetch::ansi::TabulationClearMode::Current) {
        tabs.set(grid.cursor.point.column, false);
    } else {
        tabs.clear_all();
    }
}

void Term::move_forward_tabs(uint16_t count) {
    TERM_TRACE("Moving forward {} tabs", count);
    auto& p = grid.cursor.point;
    Column old = p.column;
    Column last = grid.last_column();
    for (uint16_t i = 0; i < count && p.column < last; ++i) {
        do {
            p.column += 1;
        } while (p.column < last && !tabs[p.column]);
    }
    damage_cursor_line(old, p.column);
}

void Term::move_backward_tabs(uint16_t count) {
    TERM_TRACE("Moving backward {} tabs", count);
    auto& p = grid.cursor.point;
    Column old = p.column;
    for (uint16_t i = 0; i < count && p.column > 0; ++i) {
        Column col = p.column;
        while (col > 0 && !tabs[--col]) {
        }
        if (!tabs[col]) break;  // no stop to the left: stay
        p.column = col;
    }
    damage_cursor_line(p.column, old);
}

// -------------------------------------------------------------- charsets

void Term::set_active_charset(vetch::ansi::CharsetSlot slot) {
    TERM_TRACE("Setting active charset {}", vetch::ansi::name(slot));
    active_charset = slot;
}

void Term::configure_charset(vetch::ansi::CharsetSlot slot, StandardCharset charset) {
    TERM_TRACE("Configuring charset {} as {}", vetch::ansi::name(slot), vetch::ansi::name(charset));
    grid.cursor.charsets[slot] = charset;
}

// ---------------------------------------------------------- saved cursor

grid::Cursor Term::cursor_to_save() const {
    grid::Cursor saved = grid.cursor;
    saved.origin = mode.contains(TermMode::ORIGIN);
    saved.active_charset = active_charset;
    return saved;
}

void Term::save_cursor_position() {
    TERM_TRACE("Saving cursor position");
    grid.saved_cursor = cursor_to_save();
}

void Term::restore_cursor_position() {
    TERM_TRACE("Restoring cursor position");
    damage_cursor();
    grid.cursor = grid.saved_cursor;
    mode.set(TermMode::ORIGIN, grid.cursor.origin);
    active_charset = grid.cursor.active_charset;
    grid.cursor.origin = false;
    grid.cursor.active_charset = vetch::ansi::CharsetSlot::G0;
    damage_cursor();
}

// ------------------------------------------------------------- rendition

void Term::terminal_attribute(const vetch::ansi::Attribute& attr) {
    auto& tmpl = grid.cursor.template_cell;
    auto set_underline = [&](Flags which) {
        tmpl.flags.remove(Flags::ALL_UNDERLINES);
        tmpl.flags.insert(which);
    };
    switch (attr.kind) {
        case AttributeKind::Reset:
            tmpl.fg = NamedColor::Foreground;
            tmpl.bg = NamedColor::Background;
            tmpl.flags = Flags{};
            tmpl.set_underline_color(std::nullopt);
            break;
        case AttributeKind::Bold:
            tmpl.flags.insert(Flags::BOLD);
            break;
        case AttributeKind::Dim:
            tmpl.flags.insert(Flags::DIM);
            break;
        case AttributeKind::Italic:
            tmpl.flags.insert(Flags::ITALIC);
            break;
        case AttributeKind::Underline:
            set_underline(Flags::UNDERLINE);
            break;
        case AttributeKind::DoubleUnderline:
            set_underline(Flags::DOUBLE_UNDERLINE);
            break;
        case AttributeKind::Undercurl:
            set_underline(Flags::UNDERCURL);
            break;
        case AttributeKind::DottedUnderline:
            set_underline(Flags::DOTTED_UNDERLINE);
            break;
        case AttributeKind::DashedUnderline:
            set_underline(Flags::DASHED_UNDERLINE);
            break;
        case AttributeKind::Reverse:
            tmpl.flags.insert(Flags::INVERSE);
            break;
        case AttributeKind::Hidden:
            tmpl.flags.insert(Flags::HIDDEN);
            break;
        case AttributeKind::Strike:
            tmpl.flags.insert(Flags::STRIKEOUT);
            break;
        case AttributeKind::CancelBold:
            tmpl.flags.remove(Flags::BOLD);
            break;
        case AttributeKind::CancelBoldDim:
            tmpl.flags.remove(Flags::BOLD | Flags::DIM);
            break;
        case AttributeKind::CancelItalic:
            tmpl.flags.remove(Flags::ITALIC);
            break;
        case AttributeKind::CancelUnderline:
            tmpl.flags.remove(Flags::ALL_UNDERLINES);
            break;
        case AttributeKind::CancelReverse:
            tmpl.flags.remove(Flags::INVERSE);
            break;
        case AttributeKind::CancelHidden:
            tmpl.flags.remove(Flags::HIDDEN);
            break;
        case AttributeKind::CancelStrike:
            tmpl.flags.remove(Flags::STRIKEOUT);
            break;
        case AttributeKind::Foreground:
            if (attr.color) tmpl.fg = *attr.color;
            break;
        case AttributeKind::Background:
            if (attr.color) tmpl.bg = *attr.color;
            break;
        case AttributeKind::UnderlineColor:
            tmpl.set_underline_color(attr.color);
            break;
        case AttributeKind::BlinkSlow:
        case AttributeKind::BlinkFast:
        case AttributeKind::CancelBlink:
            TERM_DEBUG("Term got unhandled attr: {}", vetch::ansi::to_string(attr));
            return;
    }
    TERM_TRACE("Setting attribute: {}", vetch::ansi::to_string(attr));
}

// ---------------------------------------------------------- prompt marks

void Term::semantic_prompt(vetch::ansi::SemanticPromptKind kind) {
    TERM_TRACE("Semantic prompt: {}", vetch::ansi::to_string(kind));
    using Kind = vetch::ansi::SemanticPromptKind::Kind;
    RowMarks mark;
    switch (kind.kind) {
        case Kind::PromptStart:
            mark = RowMarks::PROMPT;
            break;
        case Kind::InputStart:
            mark = RowMarks::INPUT;
            break;
        case Kind::OutputStart:
            mark = RowMarks::OUTPUT;
            break;
        case Kind::CommandEnd:
            if (!kind.status) return;  // unknown outcome: nothing to mark
            mark = *kind.status == vetch::ansi::CommandStatus::Succeeded ? RowMarks::DONE_OK
                                                                         : RowMarks::DONE_FAIL;
            break;
    }
    grid[grid.cursor.point.line].marks.insert(mark);
}

}  // namespace kestrel_terminal::term
