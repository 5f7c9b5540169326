// Rebuilding a terminal state from a checkpoint: replay the snapshot into a
// fresh terminal, check the hidden state against what the replay built, then
// put the hidden grids, cursors, palette and cell size in place.
//
// The input may be damaged or hostile. Every size and count is checked
// before anything is allocated or indexed by it, and every refusal says what
// was wrong; nothing is left behind on failure.
#include <algorithm>

#include "brisel_vt/checkpoint.hpp"
#include "brisel_vt/vt_term.hpp"

namespace brisel_vt::term {

namespace link_table = kestrel_terminal::term::cell::link_table;
using kestrel_terminal::term::TermMode;

namespace {

base::Error refuse(std::string message) {
    return base::Error::invalid_data(std::move(message));
}

}  // namespace

base::Result<VtTerm> VtTerm::from_checkpoint(uint64_t scrollback, uint16_t cols, uint16_t rows,
                                             std::span<const uint8_t> snapshot,
                                             std::span<const uint8_t> hidden, uint64_t offset,
                                             const base::Clock& clock) {
    if (hidden.empty() || hidden.size() > HIDDEN_STATE_BUDGET || cols < 2 || rows < 1) {
        return base::fail(refuse("invalid checkpoint dimensions or hidden-state budget"));
    }

    // The replay runs first and its grids are dropped before the hidden
    // state is read, so that a restore never holds two terminals' worth of
    // cells at once. The refusals still come in the order of the checks:
    // the hidden state's own, then the replay's.
    //
    // The replay's terminal takes the size fitted under the grid ceilings,
    // as the live terminal did, so a size over them allocates no more than
    // the ceiling and the grids are then checked against the fitted shape.
    VtTerm t = from_snapshot(scrollback, cols, rows, snapshot, offset, clock);
    auto& term = t.term_;
    const uint64_t lines = term.screen_lines();
    const uint64_t columns = term.columns();
    const bool alternate = term.mode.contains(TermMode::ALT_SCREEN);
    {
        auto replayed = std::move(term.grid);
        auto replayed_inactive = std::move(term.inactive_grid);
    }

    HiddenState state;
    {
        auto scope = link_table::enter(link_table::LinkScope::load());
        auto read = HiddenState::read(base::as_text(hidden));
        if (!read)
            return base::fail(refuse("invalid checkpoint hidden state: " + read.error().message));
        state = std::move(*read);
    }

    if (state.version < 1 || state.version > 4 || state.palette.size() != Palette::SIZE) {
        return base::fail(refuse("incompatible checkpoint hidden-state version or palette"));
    }
    if (t.sync_) {
        return base::fail(refuse("checkpoint unexpectedly opened a synchronized update"));
    }

    if (auto accepted = state.grids.accept(lines, columns, scrollback, alternate); !accepted) {
        return base::fail(refuse(accepted.error().message()));
    }

    auto [active, inactive] = std::move(state.grids).into_grids();
    term.grid = std::move(active);
    term.inactive_grid = std::move(inactive);
    // The first render repaints everything.
    term.damage_state.reset(columns);
    term.damage_state.last_cursor = {};
    term.damage_state.full = true;
    term.selection.reset();
    std::copy(state.palette.begin(), state.palette.end(), t.palette_.colors.begin());
    t.cell_width_ = state.cell_width;
    t.cell_height_ = state.cell_height;
    return t;
}

}  // namespace brisel_vt::term
