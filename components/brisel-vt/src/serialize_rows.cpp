// Rows and cells of the snapshot stream.
//
// The replica wraps a row only when a character is printed past its end, so
// a wrapping row is written to its full width and the row it continues into
// gets at least one cell; rows that end are cut after their last non-blank
// cell and followed by CR LF.
#include <bit>

#include "serialize_writer.hpp"

namespace brisel_vt::serialize {

using kestrel_terminal::grid::RowMarks;

namespace {

constexpr Flags SPACERS = Flags::WIDE_CHAR_SPACER | Flags::LEADING_WIDE_CHAR_SPACER;
constexpr Flags WIDE_FLAGS = Flags::WIDE_CHAR | SPACERS;
// The pen's attributes plus WRAPLINE: a run keeps one of these.
constexpr Flags RUN_MASK{0x7b9f};

bool wraps(const Row& row) {
    return row[row.len() - 1].flags.contains(Flags::WRAPLINE);
}

// Colours as one word each: the trailing-blank scan runs over most cells of
// a typical screen, and byte-wise colour comparisons dominated it.
inline uint32_t word(Color c) {
    return std::bit_cast<uint32_t>(c);
}
const uint32_t FOREGROUND = word(NamedColor::Foreground);
const uint32_t BACKGROUND = word(NamedColor::Background);

// A cell the replica's erasing would leave: nothing of it shows.
bool is_blank(const Cell& cell) {
    if (cell.c != U' ' || word(cell.fg) != FOREGROUND || word(cell.bg) != BACKGROUND ||
        !cell.flags.is_empty()) {
        return false;
    }
    const auto* extra = cell.extra.get();
    return !extra || (extra->zerowidth.empty() && !extra->underline_color && !extra->hyperlink);
}

struct MarkSequence {
    RowMarks mark;
    std::string_view osc;
};
constexpr MarkSequence MARK_SEQUENCES[] = {
    {RowMarks::OUTPUT, "\x1b]133;C\x1b\\"},      {RowMarks::DONE_OK, "\x1b]133;D;0\x1b\\"},
    {RowMarks::DONE_FAIL, "\x1b]133;D;1\x1b\\"}, {RowMarks::PROMPT, "\x1b]133;A\x1b\\"},
    {RowMarks::INPUT, "\x1b]133;B\x1b\\"},
};

}  // namespace

void Writer::rows(std::span<const Row* const> rows, uint8_t screen, Line first_line) {
    bool continued = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = *rows[i];
        const Line line = first_line + Line(i);
        const Row* next = i + 1 < rows.size() ? rows[i + 1] : nullptr;
        if (i > 0 && !continued) {
            reset_background();
            raw("\r\n");
        }
        if (!continued) {
            for (const auto& m : MARK_SEQUENCES) {
                if (row.marks.contains(m.mark)) raw(m.osc);
            }
        }
        const bool row_wraps = wraps(row);
        if (row_wraps && !next) row_approx(RowDetail::LastRowWrapped, screen, line, false);

        size_t end = columns_;
        if (row_wraps) {
            const Cell& last = row[columns_ - 1];
            if (next && last.flags.contains(Flags::LEADING_WIDE_CHAR_SPACER) &&
                (*next)[0].flags.contains(Flags::WIDE_CHAR)) {
                // The replica moves the wide character down by itself and
                // leaves the leading spacer.
                end = columns_ - 1;
                if (last.c != U' ' || !same_pen(last, (*next)[0])) {
                    row_approx(RowDetail::WidePair, screen, line, false);
                }
            }
        } else if (!(continued && row[0].bg != Color(NamedColor::Background))) {
            // A continued row with a coloured start was cleared in that colour
            // when the replica wrapped into it: every cell is written then.
            while (end > 0 && is_blank(row[end - 1])) --end;
        }
        const size_t count = continued ? std::max<size_t>(end, 1) : end;
        write_cells(row, count, !row_wraps, screen, line);
        continued = row_wraps;
    }
}

size_t Writer::write_run(const Row& row, size_t j, size_t count) {
    const Cell& first = row[j];
    cell_pen(first);
    const Flags f = first.flags & RUN_MASK;
    const Flags wide = f | Flags::WIDE_CHAR;
    const Flags spacer = f | Flags::WIDE_CHAR_SPACER;
    ensure(count - j);
    size_t k = j;
    while (k < count) {
        const Cell& cell = row[k];
        if (cell.extra || cell.c == U'\t' || cell.fg != first.fg || cell.bg != first.bg) break;
        size_t step = 0;
        if (cell.flags == f) {
            step = 1;
        } else if (cell.flags == wide && k + 1 < count) {
            const Cell& next = row[k + 1];
            if (next.flags == spacer && next.c == U' ' && !next.extra && next.fg == first.fg &&
                next.bg == first.bg) {
                step = 2;
            }
        }
        if (step == 0) break;
        print(cell.c);
        k += step;
    }
    return k;
}

void Writer::write_cells(const Row& row, size_t count, bool row_ends, uint8_t screen, Line line) {
    size_t j = 0;
    while (j < count) {
        const Cell& cell = row[j];
        if (j < columns_ - 1 && cell.flags.contains(Flags::WRAPLINE)) {
            row_approx(RowDetail::InnerWrap, screen, line, true);
        }
        if (!cell.extra && cell.c != U'\t' && !cell.flags.intersects(SPACERS)) {
            size_t k = write_run(row, j, count);
            if (k > j) {
                j = k;
                continue;
            }
        }
        if (cell.c != U'\t' && !cell.flags.intersects(WIDE_FLAGS)) {
            cell_pen(cell);
            cell_text(cell);
            j += 1;
        } else if (cell.flags.contains(Flags::WIDE_CHAR)) {
            if (j >= columns_ - 1) {
                row_approx(RowDetail::WidePair, screen, line, true);
                cell_pen(cell);
                print(U' ');
                j += 1;
                continue;
            }
            cell_pen(cell);
            cell_text(cell);
            const Cell& spacer = row[j + 1];
            if (!spacer.flags.contains(Flags::WIDE_CHAR_SPACER)) {
                // The wide character lost its spacer: delete the one the
                // replica has just made and write the next cell over it.
                cha(j + 1);
                reset_background();
                raw("\x1b[P");
                j += 1;
                continue;
            }
            if (spacer.c != U' ' || !same_pen(spacer, cell)) {
                row_approx(RowDetail::WidePair, screen, line, true);
            }
            if (j + 1 < columns_ - 1 && spacer.flags.contains(Flags::WRAPLINE)) {
                row_approx(RowDetail::InnerWrap, screen, line, true);
            }
            j += 2;
        } else if (cell.flags.contains(Flags::WIDE_CHAR_SPACER)) {
            if (j < columns_ - 1 && cell.c == U' ') {
                // A spacer without its wide character: print a wide one, then
                // delete it so that its spacer shifts into this column.
                cell_pen(cell);
                print(U'\u3000');
                cha(j);
                reset_background();
                raw("\x1b[P");
                cha(j + 1);
            } else {
                row_approx(RowDetail::WidePair, screen, line, true);
                cell_pen(cell);
                print(U' ');
            }
            j += 1;
        } else if (cell.flags.contains(Flags::LEADING_WIDE_CHAR_SPACER)) {
            row_approx(RowDetail::WidePair, screen, line, true);
            cell_pen(cell);
            print(U' ');
            j += 1;
        } else {
            // A tab cell: the terminal stores HT in a blank cell it tabs over.
            cell_pen(cell);
            print(U' ');
            for (char32_t z : cell.zerowidth()) print(z);
            if (j < columns_ - 1) {
                cha(j);
                byte('\t');
                cha(j + 1);
            } else if (row_ends) {
                cha(j);
                byte('\t');
            } else {
                row_approx(RowDetail::TabAtEdge, screen, line, true);
            }
            j += 1;
        }
    }
}

}  // namespace brisel_vt::serialize
