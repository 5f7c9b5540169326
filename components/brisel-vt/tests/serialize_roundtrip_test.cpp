// A snapshot fed into a fresh terminal rebuilds the same state, for real
// program output and for the stream cut anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brisel_vt/capture.hpp"
#include "brisel_vt/checksum.hpp"
#include "brisel_vt/serialize.hpp"
#include "text_fixture.hpp"

namespace brisel_vt::serialize {
namespace {

using test::ALL_HISTORY;
using test::FedTerm;

constexpr size_t COLS = 80;
constexpr size_t LINES = 24;
constexpr size_t HISTORY = 100;

std::string describe(const std::vector<Approximation>& list) {
    std::string out;
    for (const auto& a : list) {
        out += "{kind " + std::to_string(a.kind) + " detail " + std::to_string(a.detail) +
               " screen " + std::to_string(a.screen) + " line " + std::to_string(a.line) + "} ";
    }
    return out;
}

uint64_t screen_checksum(const Term& term) {
    uint64_t h = 1;
    for (kestrel_terminal::Line line = 0; line < kestrel_terminal::Line(term.screen_lines());
         ++line) {
        for (const auto& cell : term.grid[line].cells()) checksum::cell(h, cell);
    }
    return checksum::finish(h);
}

// Links opened without an id get a process-wide number, different in two
// terminals fed the same bytes apart; only the uri counts for them.
void forget_generated_ids(state::ScreenState& screen) {
    for (auto& row : screen.content) {
        for (auto& cell : row) {
            if (cell.link && cell.link->first.ends_with("_kestrel")) cell.link->first.clear();
        }
    }
}

std::vector<std::string> compare(const FedTerm& want, const FedTerm& got) {
    auto a = state::capture_term(want.term, std::nullopt, false, ALL_HISTORY);
    auto b = state::capture_term(got.term, std::nullopt, false, ALL_HISTORY);
    for (auto* s : {&a, &b}) {
        forget_generated_ids(s->primary);
        if (s->alternate) forget_generated_ids(*s->alternate);
    }
    auto diff = state::differences(a, b, {});
    if (want.mirror.preceding() != got.mirror.preceding()) diff.push_back("preceding differs");
    if (want.processor.state().preceding_char != got.processor.state().preceding_char) {
        diff.push_back("parser's preceding character differs");
    }
    return diff;
}

TEST(SnapshotRoundTrip, CorpusRebuildsExactly) {
    for (auto name : test::CORPUS) {
        SCOPED_TRACE(std::string(name));
        FedTerm original(COLS, LINES, HISTORY);
        original.feed(test::read_corpus(name));
        Snapshot snap = original.snapshot();
        EXPECT_EQ(snap.approximations, std::vector<Approximation>{})
            << describe(snap.approximations);
        FedTerm replica(COLS, LINES, HISTORY);
        replica.feed(snap.bytes);
        EXPECT_EQ(compare(original, replica), std::vector<std::string>{});
        EXPECT_EQ(screen_checksum(original.term), screen_checksum(replica.term));
        // The replica's own snapshot is the same stream.
        EXPECT_EQ(replica.snapshot().bytes, snap.bytes);
    }
}

// The snapshot is taken after every cut of the stream, the replica and the
// original are then fed the rest, and the two must still agree: open
// sequences, partial characters and the preceding character carry over.
TEST(SnapshotRoundTrip, AnyCutCarriesOver) {
    for (auto name : test::CORPUS) {
        const std::string bytes = test::read_corpus(name);
        const size_t step = bytes.size() > 2000 ? 401 : 17;
        for (size_t cut = 0; cut <= bytes.size(); cut += step) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            FedTerm original(COLS, LINES, HISTORY);
            original.feed(std::string_view(bytes).substr(0, cut));
            Snapshot snap = original.snapshot();
            if (!snap.approximations.empty()) {
                ADD_FAILURE() << describe(snap.approximations);
                continue;
            }
            FedTerm replica(COLS, LINES, HISTORY);
            replica.feed(snap.bytes);
            original.feed(std::string_view(bytes).substr(cut));
            replica.feed(std::string_view(bytes).substr(cut));
            EXPECT_EQ(original.mirror.preceding(), replica.mirror.preceding());
            EXPECT_EQ(original.processor.state().preceding_char,
                      replica.processor.state().preceding_char);
            // Equal snapshots are equal states; the capture says what differs
            // otherwise (links without an id may be numbered apart).
            if (original.snapshot().bytes == replica.snapshot().bytes) continue;
            auto diff = compare(original, replica);
            EXPECT_EQ(diff, std::vector<std::string>{});
            if (!diff.empty()) break;
        }
    }
}

}  // namespace
}  // namespace brisel_vt::serialize
