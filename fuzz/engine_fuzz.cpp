// Arbitrary bytes through the parser into a terminal, with resizes, view
// scrolls, damage collection and selections mixed in. After every step the
// terminal's invariants must hold:
// - the cursor, the saved cursors and the scrolling region lie on the screen;
// - both grids, the tab stops and the damage records match the size;
// - the view stays within the history and the history within its limit;
// - titles, title and keyboard stacks and zero-width lists stay capped;
// - a selection always turns into an ordered range without fault.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "kestrel_terminal/term.hpp"
#include "vetch/processor.hpp"

namespace {

using namespace kestrel_terminal;

void check(bool ok) {
    if (!ok) std::abort();
}

void check_cursor(const grid::Grid& g, const grid::Cursor& c) {
    check(c.point.line >= 0 && std::size_t(c.point.line) < g.screen_lines());
    check(c.point.column < g.columns());
}

void check_grid(const grid::Grid& g, std::size_t columns, std::size_t lines) {
    check(g.columns() == columns && g.screen_lines() == lines);
    check(g.display_offset() <= g.history_size());
    check(g.history_size() <= g.max_scroll_limit());
    check_cursor(g, g.cursor);
    check_cursor(g, g.saved_cursor);
    // Only a saved cursor holds origin mode and the shift state.
    check(!g.cursor.origin && g.cursor.active_charset == vetch::ansi::CharsetSlot::G0);
    for (Line l = g.topmost_line(); l <= g.bottommost_line(); ++l) {
        const auto& row = g[l];
        check(row.len() == columns && row.occ() <= row.len());
        for (const auto& cell : row.cells()) {
            check(cell.zerowidth().size() <= term::MAX_ZEROWIDTH_PER_CELL);
        }
    }
}

void check_term(const term::Term& t) {
    std::size_t columns = t.columns();
    std::size_t lines = t.screen_lines();
    check(columns >= term::MIN_COLUMNS && lines >= term::MIN_LINES);
    check_grid(t.grid, columns, lines);
    check_grid(t.inactive_grid, columns, lines);
    // The alternate screen never has history.
    bool alt = t.mode.contains(term::TermMode::ALT_SCREEN);
    check((alt ? t.grid : t.inactive_grid).history_size() == 0);
    check(t.scroll_region.start >= 0 && t.scroll_region.start < t.scroll_region.end &&
          std::size_t(t.scroll_region.end) <= lines);
    check(t.tabs.size() == columns);
    check(t.damage_state.lines.size() == lines);
    check(t.title_stack.size() <= term::MAX_STACK_DEPTH);
    check(t.keyboard_mode_stack.size() <= term::MAX_STACK_DEPTH);
    check(t.inactive_keyboard_mode_stack.size() <= term::MAX_STACK_DEPTH);
    check(!t.title || t.title->size() <= term::MAX_TITLE_BYTES);
    if (t.selection) {
        if (auto range = t.selection->to_range(t.grid, t.config.word_separators)) {
            check(range->start <= range->end || range->is_block);
            check(range->start.line <= range->end.line);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    term::Config config;
    config.history_lines = 50;
    config.keyboard_protocol = in.ConsumeBool();
    config.clipboard_access = term::Osc52(in.ConsumeIntegralInRange<uint8_t>(0, 3));
    auto listener = std::make_shared<event::VoidListener>();
    term::Term t(config, in.ConsumeIntegralInRange<std::size_t>(0, 40),
                 in.ConsumeIntegralInRange<std::size_t>(0, 12), listener);
    vetch::ansi::Processor processor;

    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 15)) {
            case 0:
                t.resize(in.ConsumeIntegralInRange<std::size_t>(0, 60),
                         in.ConsumeIntegralInRange<std::size_t>(0, 16));
                break;
            case 1:
                t.scroll_display({grid::Scroll::Kind::Delta, in.ConsumeIntegralInRange(-8, 8)});
                break;
            case 2: {
                auto answer = t.damage();
                if (auto* it = std::get_if<term::TermDamageIterator>(&answer)) {
                    while (auto d = it->next()) check(d->line < t.screen_lines() + 64);
                }
                t.reset_damage();
                break;
            }
            case 3: {
                auto ty = selection::SelectionType(in.ConsumeIntegralInRange<int>(0, 3));
                Point p{in.ConsumeIntegralInRange<Line>(-60, 20),
                        in.ConsumeIntegralInRange<Column>(0, 70)};
                t.selection = selection::Selection(ty, p, selection::Side(in.ConsumeBool()));
                t.selection->update({in.ConsumeIntegralInRange<Line>(-60, 20),
                                     in.ConsumeIntegralInRange<Column>(0, 70)},
                                    selection::Side(in.ConsumeBool()));
                break;
            }
            case 4:
                t.mode.toggle(term::TermMode::VI);
                break;
            default: {
                auto bytes = in.ConsumeRandomLengthString(512);
                processor.advance(t, bytes);
                break;
            }
        }
        check_term(t);
    }
    return 0;
}
