// Arbitrary checkpoint bytes into the terminal state's restore. Input:
// columns (1 byte), rows (1 byte), scrollback (1 byte), the snapshot's
// length (2 bytes, little-endian), the snapshot, then the hidden state.
// Whatever the restore accepts must be usable: it is fed, resized,
// checksummed, snapshotted and checkpointed, and its own checkpoint must
// restore to the same screen.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "brisel_vt/vt_term.hpp"

namespace {

using brisel_vt::term::VtTerm;

void check(bool ok) {
    if (!ok) std::abort();
}

void check_shape(const VtTerm& t, size_t cols, size_t rows) {
    const auto& term = t.terminal();
    for (const auto* g : {&term.grid, &term.inactive_grid}) {
        check(g->columns() == cols && g->screen_lines() == rows);
        check(g->display_offset() <= g->history_size());
        check(g->cursor.point.line >= 0 && size_t(g->cursor.point.line) < rows);
        check(g->cursor.point.column < cols);
        for (auto line = g->topmost_line(); line <= g->bottommost_line(); ++line) {
            check((*g)[line].len() == cols);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const auto cols = uint16_t(data[0] % 40);  // 0 and 1 exercise the refusal
    const auto rows = uint16_t(data[1] % 16);
    const uint64_t scrollback = data[2] % 24;
    size_t snapshot_len = size_t(data[3]) | size_t(data[4]) << 8;
    std::span<const uint8_t> rest(data + 5, size - 5);
    snapshot_len = std::min(snapshot_len, rest.size());
    const auto snapshot = rest.first(snapshot_len);
    const auto hidden = rest.subspan(snapshot_len);

    auto restored = VtTerm::from_checkpoint(scrollback, cols, rows, snapshot, hidden, 77);
    if (!restored) {
        check(!restored.error().message().empty());
        return 0;
    }
    VtTerm& t = *restored;
    check(t.fed() == 77 && !t.sync());
    check_shape(t, cols, rows);

    const uint64_t before = t.checksum();
    auto cp = t.checkpoint();
    check(bool(cp));
    auto again =
        VtTerm::from_checkpoint(scrollback, cols, rows, cp->snapshot.bytes, cp->hidden, t.fed());
    check(bool(again));
    check(again->checksum() == before);

    t.feed(std::string_view("x\xe4\xb8\xad\x1b[3b\r\n\x1b[2J\x1b[Hy\x1b[?1049h\x1b[5;5Hz"));
    t.resize(uint16_t(cols + 3), uint16_t(rows + 2));
    check_shape(t, cols + 3, rows + 2);
    t.feed(std::string_view("\x1b[?1049lw\r\n\x1b[S"));
    t.resize(cols, rows);
    check_shape(t, cols, rows);
    (void)t.checksum();
    (void)t.snapshot(UINT64_MAX);
    (void)t.journal_rows();
    (void)t.tail({uint64_t(rows), uint64_t(rows), 0});
    check(bool(t.checkpoint()));
    return 0;
}
