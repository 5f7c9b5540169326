// Writing a terminal checkpoint's hidden state.
#include "brisel_vt/checkpoint.hpp"

#include <limits>

#include <fmt/format.h>

#include "brisel_vt/vt_term.hpp"

namespace brisel_vt::term {

namespace link_table = kestrel_terminal::term::cell::link_table;
using kestrel_terminal::term::TermMode;
using link_table::LinkScope;

namespace {

base::Status over_budget() {
    return base::fail(base::Error::other(std::string(BUDGET_ERROR)));
}

base::Status put(base::ByteSink& sink, std::string_view text) {
    return sink.write_all(base::as_bytes(text));
}

}  // namespace

base::Status CappedCount::write_all(std::span<const uint8_t> data) {
    if (data.size() > HIDDEN_STATE_BUDGET - count_) return over_budget();
    count_ += data.size();
    return {};
}

base::Status CappedWriter::write_all(std::span<const uint8_t> data) {
    if (data.size() > HIDDEN_STATE_BUDGET - out_.size()) return over_budget();
    out_.insert(out_.end(), data.begin(), data.end());
    return {};
}

base::Result<base::Bytes> write_hidden_state(
    const kestrel_terminal::term::Term& term,
    std::span<const vetch::ansi::Rgb, PALETTE_SIZE> palette, uint16_t cell_width,
    uint16_t cell_height) {
    const bool alternate = term.mode.contains(TermMode::ALT_SCREEN);

    // Counting pass: refuses a grid record over the budget before any
    // buffer grows, and learns the links in the order the writer meets them.
    std::vector<kestrel_terminal::term::cell::Hyperlink> links;
    {
        auto scope = link_table::enter(LinkScope::save());
        CappedCount count;
        auto counted = kestrel_terminal::term::write_grid_checkpoint(term.grid, term.inactive_grid,
                                                                     alternate, count);
        if (!counted) return base::fail(counted.error());
        links = link_table::take_links();
    }

    // Writing pass: a fresh table meets the links in the same order, so the
    // indexes written in `grids` name the entries of `links`.
    auto scope = link_table::enter(LinkScope::save());
    CappedWriter out;
    std::string piece = fmt::format("{{\"version\":{},", HIDDEN_STATE_VERSION);
    if (!links.empty()) {
        piece += "\"links\":[";
        for (size_t i = 0; i < links.size(); ++i) {
            if (i > 0) piece += ',';
            piece += '[';
            kestrel_terminal::term::write_json_string(piece, links[i].id());
            piece += ',';
            kestrel_terminal::term::write_json_string(piece, links[i].uri());
            piece += ']';
            if (piece.size() >= 4096) {
                if (auto s = put(out, piece); !s) return base::fail(s.error());
                piece.clear();
            }
        }
        piece += "],";
    }
    piece += "\"grids\":";
    if (auto s = put(out, piece); !s) return base::fail(s.error());
    auto written = kestrel_terminal::term::write_grid_checkpoint(term.grid, term.inactive_grid,
                                                                 alternate, out);
    if (!written) return base::fail(written.error());
    piece = ",\"palette\":[";
    for (size_t i = 0; i < palette.size(); ++i) {
        if (i > 0) piece += ',';
        kestrel_terminal::term::write_rgb(piece, palette[i]);
    }
    piece += fmt::format("],\"cell_width\":{},\"cell_height\":{}}}", cell_width, cell_height);
    if (auto s = put(out, piece); !s) return base::fail(s.error());
    return out.take();
}

base::Result<TermCheckpoint> VtTerm::checkpoint() const {
    auto snap = snapshot(std::numeric_limits<uint64_t>::max());
    if (!snap) return base::fail(base::Error::other("checkpoint inside synchronized update"));
    auto hidden = write_hidden_state(term_, palette_.colors, cell_width_, cell_height_);
    if (!hidden) return base::fail(hidden.error());
    return TermCheckpoint{std::move(*snap), std::move(*hidden)};
}

}  // namespace brisel_vt::term
