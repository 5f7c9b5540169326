// Snapshots of terminals fed arbitrary bytes. Checks after every input: the
// stream is written without fault; fed into a fresh terminal it leaves the
// same screen, and when nothing was approximated the replica holds the same
// state and its own snapshot is the same stream; the text and journal readers take every row.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>

#include "brisel_vt/capture.hpp"
#include "brisel_vt/journal.hpp"
#include "brisel_vt/serialize.hpp"
#include "brisel_vt/shadow.hpp"
#include "brisel_vt/text.hpp"
#include "vetch/processor.hpp"

using namespace brisel_vt;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Fed {
    Fed(size_t columns, size_t lines)
        : term(config(), columns, lines,
               std::make_shared<kestrel_terminal::event::VoidListener>()) {}

    static kestrel_terminal::term::Config config() {
        kestrel_terminal::term::Config c;
        c.history_lines = 20;
        c.keyboard_protocol = true;
        return c;
    }
    void feed(std::span<const uint8_t> bytes) {
        processor.advance(term, bytes);
        mirror.scan(bytes, sink);
    }
    serialize::Snapshot snapshot() const {
        serialize::SnapshotExtras e;
        auto tail = mirror.tail();
        e.tail.assign(tail.begin(), tail.end());
        e.tail_overflowed = mirror.tail_overflowed();
        e.preceding = mirror.preceding();
        return serialize::write_snapshot(term, e, std::numeric_limits<uint64_t>::max(), {});
    }

    kestrel_terminal::term::Term term;
    vetch::ansi::Processor processor;
    shadow::Mirror mirror;
    shadow::Sink sink;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t columns = 2 + data[0] % 12;
    const size_t lines = 1 + data[1] % 6;
    Fed original(columns, lines);
    original.feed({data + 2, size - 2});
    serialize::Snapshot snap = original.snapshot();
    check(snap.columns == columns && snap.lines == lines);

    Fed replica(columns, lines);
    replica.feed(snap.bytes);
    check(replica.term.columns() == columns && replica.term.screen_lines() == lines);
    if (snap.approximations.empty()) {
        check(replica.snapshot().bytes == snap.bytes);
        auto want = state::capture_term(original.term, std::nullopt, false, 1000);
        auto got = state::capture_term(replica.term, std::nullopt, false, 1000);
        check(state::differences(want, got, {}).empty());
        check(original.mirror.preceding() == replica.mirror.preceding());
    }

    text::Text all = text::Text::of(original.term.grid);
    (void)all.visible();
    (void)all.recent(5, true);
    for (const auto* row : all.rows) {
        (void)journal::plain(journal::line(*row));
    }
    return 0;
}
