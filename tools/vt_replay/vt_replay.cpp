// vt-replay: feeds a file of terminal output into a pane's terminal state
// and prints what the screen shows, one line per row, then its checksum.
// With --roundtrip it also rebuilds the state from a snapshot and from a
// checkpoint and fails with the first difference it finds.
//
// Exit status: 0 when all is well, 1 when a rebuilt state differs, 2 for
// bad arguments or an unreadable file.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "brisel_vt/capture.hpp"
#include "brisel_vt/text.hpp"
#include "brisel_vt/vt_term.hpp"

namespace {

using brisel_vt::term::VtTerm;

constexpr uint64_t ALL = std::numeric_limits<uint64_t>::max();

brisel_vt::state::TermState capture(const VtTerm& t) {
    std::optional<std::string> cwd;
    if (t.cwd()) cwd = t.cwd()->second;
    return brisel_vt::state::capture_term(t.terminal(), cwd, t.win32_input(), ALL);
}

// The first way `got` differs from `want`, or none.
std::optional<std::string> first_difference(const VtTerm& want, const VtTerm& got) {
    auto diff = brisel_vt::state::differences(capture(want), capture(got), {});
    if (!diff.empty()) return diff.front();
    if (want.checksum() != got.checksum()) {
        return fmt::format("checksum {:016x} differs from {:016x}", got.checksum(),
                           want.checksum());
    }
    return std::nullopt;
}

int roundtrip(const VtTerm& t, uint16_t cols, uint16_t rows) {
    auto snap = t.snapshot(ALL);
    if (!snap) {
        std::fprintf(stderr, "vt-replay: %s\n",
                     std::string(brisel_vt::term::InSync::MESSAGE).c_str());
        return 1;
    }
    if (snap->approximations.empty()) {
        VtTerm replica =
            VtTerm::from_snapshot(brisel_vt::DEFAULT_SCROLLBACK, cols, rows, snap->bytes, t.fed());
        if (auto d = first_difference(t, replica)) {
            std::fprintf(stderr, "vt-replay: snapshot: %s\n", d->c_str());
            return 1;
        }
    } else {
        std::fprintf(stderr, "vt-replay: snapshot is approximate (%zu), not compared\n",
                     snap->approximations.size());
    }
    auto cp = t.checkpoint();
    if (!cp) {
        std::fprintf(stderr, "vt-replay: checkpoint: %s\n", cp.error().message().c_str());
        return 1;
    }
    auto restored = VtTerm::from_checkpoint(brisel_vt::DEFAULT_SCROLLBACK, cols, rows,
                                            cp->snapshot.bytes, cp->hidden, t.fed());
    if (!restored) {
        std::fprintf(stderr, "vt-replay: restore: %s\n", restored.error().message().c_str());
        return 1;
    }
    if (auto d = first_difference(t, *restored)) {
        std::fprintf(stderr, "vt-replay: checkpoint: %s\n", d->c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Feed terminal output into a pane's terminal state and show the screen.");
    uint16_t cols = 80;
    uint16_t rows = 24;
    bool check = false;
    std::string path;
    app.add_option("--cols", cols, "columns")->check(CLI::Range(2, 65535));
    app.add_option("--rows", rows, "rows")->check(CLI::Range(1, 65535));
    app.add_flag("--roundtrip", check, "rebuild from a snapshot and a checkpoint and compare");
    app.add_option("FILE", path, "terminal output to feed")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "vt-replay: cannot read %s\n", path.c_str());
        return 2;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    if (in.bad()) {
        std::fprintf(stderr, "vt-replay: cannot read %s\n", path.c_str());
        return 2;
    }

    VtTerm t(brisel_vt::DEFAULT_SCROLLBACK, cols, rows);
    t.feed(bytes);
    // Whatever an update still holds belongs on the screen shown.
    t.end_sync();

    const auto& grid = t.terminal().grid;
    std::string out;
    for (kestrel_terminal::Line line = 0; line < kestrel_terminal::Line(grid.screen_lines());
         ++line) {
        out += brisel_vt::text::row_text(grid[line].cells(), false);
        out += '\n';
    }
    out += fmt::format("checksum: {:016x}\n", t.checksum());
    std::fwrite(out.data(), 1, out.size(), stdout);
    return check ? roundtrip(t, cols, rows) : 0;
}
