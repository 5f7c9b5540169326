// What a terminal state shows: the screen checksum, the tail and the
// journal rows. Rows are read in place; text is built only at the end.
#include <algorithm>

#include "brisel_vt/checksum.hpp"
#include "brisel_vt/journal.hpp"
#include "brisel_vt/vt_term.hpp"

namespace brisel_vt::term {

using kestrel_terminal::grid::Row;
using kestrel_terminal::term::TermMode;

uint64_t VtTerm::checksum() const {
    using checksum::mix;
    const auto& grid = term_.grid;
    const uint64_t cols = grid.columns();
    const uint64_t rows = grid.screen_lines();
    uint64_t h = mix(1, cols | (rows << 32));
    for (uint64_t line = 0; line < rows; ++line) {
        for (const auto& cell : grid[kestrel_terminal::Line(line)].cells().first(cols)) {
            checksum::cell(h, cell);
        }
    }
    const auto& cursor = grid.cursor;
    h = mix(h, (uint64_t(cursor.point.column) << 32) | uint32_t(cursor.point.line) |
                   (uint64_t(cursor.input_needs_wrap) << 63));
    uint64_t style = 0;
    if (term_.cursor_style) {
        style = (uint64_t(term_.cursor_style->blinking) << 8) |
                (uint64_t(term_.cursor_style->shape) + 1);
    }
    h = mix(h, style);
    const uint32_t mode = term_.mode.bits() & ~TermMode::VI.bits();
    h = mix(h, mode | (uint64_t(sink_.win32_input()) << 32));
    return checksum::finish(h);
}

std::string VtTerm::tail(const TailSpec& spec) const {
    const std::vector<const Row*> rows = text::grid_rows(term_.grid);
    size_t end = rows.size();
    while (end > 0 && text::row_text(rows[end - 1]->cells(), false).empty()) --end;
    if (end == 0) return {};
    size_t start = end;
    size_t taken = 0;
    size_t nonblank = 0;
    while (start > 0) {
        if (taken >= spec.max_rows) break;
        if (taken >= spec.min_rows && nonblank >= spec.min_nonblank) break;
        --start;
        ++taken;
        const std::string t = text::row_text(rows[start]->cells(), false);
        if (t.find_first_not_of(" \t\n\r\f\v") != std::string::npos) ++nonblank;
    }
    return text::join_rows(std::span(rows).subspan(start, end - start), false, false);
}

std::vector<std::string> VtTerm::journal_rows() const {
    const bool alt = term_.mode.contains(TermMode::ALT_SCREEN);
    const auto& primary = alt ? term_.inactive_grid : term_.grid;
    std::vector<const Row*> rows = text::grid_rows(primary);
    constexpr size_t MAX_ROWS = 0x7FFFFFFF;
    if (rows.size() > MAX_ROWS) rows.erase(rows.begin(), rows.end() - MAX_ROWS);
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const Row* row : rows) lines.push_back(journal::line(*row));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace brisel_vt::term
