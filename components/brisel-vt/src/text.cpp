#include "brisel_vt/text.hpp"

#include <algorithm>
#include <limits>

#include "base/utf8.hpp"

namespace brisel_vt::text {

using kestrel_terminal::Line;
using kestrel_terminal::term::cell::Flags;

namespace {

bool wraps(const Row& row) {
    return row.len() > 0 && row[row.len() - 1].flags.contains(Flags::WRAPLINE);
}

}  // namespace

std::string row_text(std::span<const Cell> cells, bool keep_trailing) {
    std::string out;
    out.reserve(cells.size());
    for (const Cell& cell : cells) {
        if (cell.flags.intersects(Flags::WIDE_CHAR_SPACER | Flags::LEADING_WIDE_CHAR_SPACER)) {
            continue;
        }
        base::utf8::append(out, cell.c == U'\t' ? U' ' : cell.c);
        for (char32_t z : cell.zerowidth()) base::utf8::append(out, z);
    }
    if (!keep_trailing) {
        size_t end = out.find_last_not_of(' ');
        out.resize(end == std::string::npos ? 0 : end + 1);
    }
    return out;
}

std::string join_rows(std::span<const Row* const> rows, bool unwrap, bool trim_newlines) {
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = *rows[i];
        bool keep = unwrap && wraps(row);
        out += row_text(row.cells(), keep);
        if (i + 1 < rows.size() && !keep) out += '\n';
    }
    if (trim_newlines) {
        size_t end = out.find_last_not_of('\n');
        out.resize(end == std::string::npos ? 0 : end + 1);
    }
    return out;
}

std::vector<const Row*> grid_rows(const Grid& grid) {
    std::vector<const Row*> rows;
    rows.reserve(grid.total_lines());
    for (Line line = grid.topmost_line(); line <= grid.bottommost_line(); ++line) {
        rows.push_back(&grid[line]);
    }
    return rows;
}

std::string Text::visible() const {
    size_t n = std::min(lines, rows.size());
    return join_rows(std::span(rows).subspan(rows.size() - n), false, true);
}

std::string Text::range(size_t start, size_t count) const {
    size_t s = std::min(start, rows.size());
    size_t sum = count > std::numeric_limits<size_t>::max() - start
                     ? std::numeric_limits<size_t>::max()
                     : start + count;
    size_t e = std::min(rows.size(), sum);
    if (e <= s) return {};
    return join_rows(std::span(rows).subspan(s, e - s), false, false);
}

std::string Text::recent(size_t count, bool unwrapped) const {
    size_t end = rows.size();
    while (end > 0 && row_text(rows[end - 1]->cells(), false).empty()) --end;
    size_t start = end;
    if (!unwrapped) {
        start = end > count ? end - count : 0;
    } else if (end > 0 && count > 0) {
        size_t counted = 0;
        for (size_t r = end; r-- > 0;) {
            if (r == 0 || !wraps(*rows[r - 1])) {
                ++counted;
                start = r;
                if (counted == count) break;
            }
        }
    }
    return join_rows(std::span(rows).subspan(start, end - start), unwrapped, false);
}

}  // namespace brisel_vt::text
