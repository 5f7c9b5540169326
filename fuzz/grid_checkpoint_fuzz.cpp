// Arbitrary text into the grid checkpoint reader, which must read it as a
// reading of the whole tree would. Whatever passes the
// reader and the acceptance check must then be usable: the grids are
// scrolled, resized, written at every cursor and written out again, all
// under the sanitizers, and must keep their shape.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrel_terminal/checkpoint.hpp"

namespace {

using kestrel_terminal::Line;
using kestrel_terminal::grid::Grid;
using namespace kestrel_terminal::term;

class NullSink final : public base::ByteSink {
public:
    base::Status write_all(std::span<const uint8_t>) override { return {}; }
};

void check(bool ok) {
    if (!ok) std::abort();
}

void check_shape(const Grid& g, size_t lines, size_t columns) {
    check(g.screen_lines() == lines && g.columns() == columns);
    check(g.display_offset() <= g.history_size());
    check(g.cursor.point.line >= 0 && size_t(g.cursor.point.line) < lines);
    check(g.cursor.point.column < columns);
    for (Line line = g.topmost_line(); line <= g.bottommost_line(); ++line) {
        check(g[line].len() == columns && g[line].occ() <= columns);
    }
}

void exercise(Grid& g) {
    size_t lines = g.screen_lines();
    size_t columns = g.columns();
    for (const auto* cursor : {&g.cursor, &g.saved_cursor}) {
        g.cell_mut(cursor->point).c = U'x';
    }
    g.cursor_cell().push_zerowidth(U'\u0301');
    g.scroll_up({0, Line(lines)}, 1);
    g.scroll_down({0, Line(lines)}, 1);
    g.resize(true, lines + 2, columns + 3);
    check_shape(g, lines + 2, columns + 3);
    g.cursor_cell().c = U'y';
    g.resize(true, lines, columns > 1 ? columns - 1 : 1);
    g.resize(true, lines, columns);
    check_shape(g, lines, columns);
    g.clear_viewport();
    check_shape(g, lines, columns);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto guard = cell::link_table::enter(cell::link_table::LinkScope::load());
    cell::link_table::load({{"a", "https://a"}, {"b", "https://b"}});
    auto read = read_grid_checkpoint(text);
    // The reader reads rows while it parses; reading the whole tree first
    // must come to the same records or the same refusal.
    auto tree = [&]() -> base::json::JResult<GridCheckpoint> {
        auto value = base::json::parse(text);
        if (!value) return tl::unexpected(value.error());
        return grid_checkpoint_from_json(*value);
    }();
    check(bool(read) == bool(tree));
    if (!read) {
        check(read.error().message == tree.error().message);
        return 0;
    }
    for (auto [streamed, whole] :
         {std::pair{&read->active, &tree->active}, std::pair{&read->inactive, &tree->inactive}}) {
        check(streamed->raw.inner == whole->raw.inner && !streamed->raw.over_limits);
    }

    uint64_t lines = read->active.lines;
    uint64_t columns = read->active.columns;
    uint64_t scrollback =
        read->alternate ? read->inactive.max_scroll_limit : read->active.max_scroll_limit;
    if (!read->accept(lines, columns, scrollback, read->alternate)) return 0;

    auto [active, inactive] = std::move(*read).into_grids();
    NullSink sink;
    check(bool(write_grid_checkpoint(active, inactive, false, sink)));
    exercise(active);
    exercise(inactive);
    check(bool(write_grid_checkpoint(active, inactive, false, sink)));
    return 0;
}
