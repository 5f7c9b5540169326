// Cursor placement, saved cursors and the replay of the preceding character.
#include "serialize_writer.hpp"

namespace brisel_vt::serialize {

namespace {

constexpr Flags WIDE_FLAGS =
    Flags::WIDE_CHAR | Flags::WIDE_CHAR_SPACER | Flags::LEADING_WIDE_CHAR_SPACER;

// DEC Special Graphics for 0x5F..0x7E, as the terminal prints them.
constexpr char32_t SPECIAL_GRAPHICS[32] = {
    0x0020, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,  // _ ` a b c d e f
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,  // g h i j k l m n
    0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,  // o p q r s t u v
    0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,  // w x y z { | } ~
};

// The byte to print through the line-drawing set so that the cell shows
// its character and the replica's preceding character becomes `preceding`,
// when `preceding` is such a byte for this cell.
std::optional<uint8_t> line_drawing_byte(const Cell& cell, std::optional<char32_t> preceding) {
    if (!preceding || *preceding < 0x5F || *preceding > 0x7E) return std::nullopt;
    char32_t glyph = line_drawing_glyph(*preceding);
    if (glyph == *preceding || cell.c != glyph || cell.flags.contains(Flags::WIDE_CHAR) ||
        !cell.zerowidth().empty()) {
        return std::nullopt;
    }
    return uint8_t(*preceding);
}

// The row above `line` ends in a leading spacer (its wide character moved
// down to `line`).
bool row_above_leads(const Grid& grid, Line line) {
    if (line - 1 < grid.topmost_line()) return false;
    const Row& above = grid[line - 1];
    return above[grid.columns() - 1].flags.contains(Flags::LEADING_WIDE_CHAR_SPACER);
}

// The pending wrap of a cursor in the last column after a wide character:
// the cursor stands on the spacer of the pair in the last two columns.
bool on_wide_spacer(const Grid& grid, const Cursor& cursor, size_t columns) {
    const Row& row = grid[cursor.point.line];
    return cursor.point.column != 0 &&
           row[cursor.point.column].flags.contains(Flags::WIDE_CHAR_SPACER) && columns >= 2 &&
           row[columns - 2].flags.contains(Flags::WIDE_CHAR);
}

}  // namespace

char32_t line_drawing_glyph(char32_t c) {
    return c >= 0x5F && c <= 0x7E ? SPECIAL_GRAPHICS[c - 0x5F] : c;
}

bool cursor_is_default(const Cursor& cursor) {
    const Cell& t = cursor.template_cell;
    return cursor.point.line == 0 && cursor.point.column == 0 && !cursor.input_needs_wrap &&
           cursor.charsets == kestrel_terminal::grid::Charsets{} && !cursor.origin &&
           cursor.active_charset == vetch::ansi::CharsetSlot::G0 && t.c == U' ' &&
           t.fg == Color(NamedColor::Foreground) && t.bg == Color(NamedColor::Background) &&
           t.flags.is_empty() && !t.extra;
}

void Writer::place(const Grid& grid, const Cursor& cursor, uint8_t screen,
                   std::optional<LineRange> region) {
    const Line line = cursor.point.line;
    const size_t row = size_t(std::max<Line>(line, 0));
    const size_t column = cursor.point.column;
    size_t target = row;
    if (region) {
        const size_t start = size_t(std::max<Line>(region->start, 0));
        target = row > start ? row - start : 0;
        if (line < region->start || line >= region->end) {
            approximate(ApproxKind::Cursor, uint8_t(CursorDetail::OutsideRegion), screen, 0, false);
            cup(target, column);
            return;
        }
    }
    if (!cursor.input_needs_wrap) {
        cup(target, column);
        return;
    }
    if (column != columns_ - 1) {
        approximate(ApproxKind::Cursor, uint8_t(CursorDetail::PendingWrap), screen, 0, false);
        cup(target, column);
        return;
    }
    const Cell& cell = grid[line][column];
    const bool wide = on_wide_spacer(grid, cursor, columns_);
    if (!wide && (cell.flags.intersects(WIDE_FLAGS) || cell.c == U'\t')) {
        approximate(ApproxKind::Cursor, uint8_t(CursorDetail::PendingWrap), screen, 0, false);
        cup(target, column);
        return;
    }
    if (cell.flags.contains(Flags::WRAPLINE) && !quiet_) {
        row_approx(RowDetail::WrapAtCursor, screen, line, false);
    }
    const size_t print_column = wide ? columns_ - 2 : column;
    if (wide && columns_ - 2 < 2 && !quiet_ && row_above_leads(grid, line)) {
        row_approx(RowDetail::WidePair, screen, line - 1, false);
    }
    cup(target, print_column);
    const Cell& printed = grid[line][print_column];
    cell_pen(printed);
    if (auto p = line_drawing_byte(printed, preceding_)) {
        charset(0, true);
        print(*p);
    } else {
        cell_text(printed);
    }
}

void Writer::saved_cursor(const Grid& grid, const Cursor& saved, uint8_t screen) {
    // The save keeps origin mode and the shift state too. The region is the
    // whole screen here, so origin mode changes no placement; setting it
    // homes the cursor, so it comes first.
    const bool shifted = saved.active_charset == vetch::ansi::CharsetSlot::G1;
    if (saved.origin) private_mode(6, true);
    place(grid, saved, screen, std::nullopt);
    cursor_pen(saved);
    if (shifted) byte(0x0E);
    raw("\x1b"
        "7");
    if (shifted) byte(0x0F);
    if (saved.origin) private_mode(6, false);
    // The text that follows prints literally.
    for (size_t slot = 0; slot < 4; ++slot) {
        if (!charsets_[slot]) continue;
        byte(0x1b);
        byte("()*+"[slot]);
        byte('B');
        charsets_[slot] = false;
    }
}

std::optional<char32_t> pending_print(const Grid& grid, const Cursor& cursor, size_t columns,
                                      std::optional<char32_t> preceding) {
    if (!cursor.input_needs_wrap || cursor.point.column != columns - 1) return std::nullopt;
    const Row& row = grid[cursor.point.line];
    const Cell* cell = &row[cursor.point.column];
    if (on_wide_spacer(grid, cursor, columns)) cell = &row[columns - 2];
    if (auto p = line_drawing_byte(*cell, preceding)) return char32_t(*p);
    auto zw = cell->zerowidth();
    return zw.empty() ? cell->c : zw.back();
}

std::optional<RepeatSource> repeat_source(const Grid& grid, char32_t preceding, size_t columns) {
    const char32_t glyph = line_drawing_glyph(preceding);
    constexpr Flags SKIP =
        Flags::WRAPLINE | Flags::WIDE_CHAR_SPACER | Flags::LEADING_WIDE_CHAR_SPACER;
    for (Line line = 0; line < Line(grid.screen_lines()); ++line) {
        const Row& row = grid[line];
        for (size_t column = 0; column < columns; ++column) {
            const Cell& cell = row[column];
            if (cell.c == U'\t' || cell.flags.intersects(SKIP)) continue;
            if (cell.flags.contains(Flags::WIDE_CHAR)) {
                if (column + 1 >= columns) continue;
                const Cell& spacer = row[column + 1];
                if (!spacer.flags.contains(Flags::WIDE_CHAR_SPACER) ||
                    spacer.flags.contains(Flags::WRAPLINE) || spacer.c != U' ' ||
                    !same_pen(spacer, cell)) {
                    continue;
                }
                if (column < 2 && row_above_leads(grid, line)) continue;
            }
            auto zw = cell.zerowidth();
            const char32_t shown = zw.empty() ? cell.c : zw.back();
            if (shown == preceding) return RepeatSource{line, column, RepeatSource::Way::Plain};
            if (glyph != preceding && cell.c == glyph && zw.empty()) {
                return RepeatSource{line, column, RepeatSource::Way::LineDrawing};
            }
        }
    }
    return std::nullopt;
}

}  // namespace brisel_vt::serialize
