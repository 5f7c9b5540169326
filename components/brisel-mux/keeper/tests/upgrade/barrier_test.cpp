#include "brisel_mux/keeper/upgrade/barrier.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "upgrade/upgrade_fixture.hpp"

namespace {

using namespace brisel_mux::keeper::barrier;
namespace kp = mux_proto::kp;

JournalEvent out(uint64_t offset, size_t n) {
    return JournalEvent{JournalEvent::Output{offset, 0, 0, base::Bytes(n, 'x')}};
}
JournalEvent resize(uint64_t offset, uint16_t cols, uint16_t rows) {
    return JournalEvent{JournalEvent::Resize{1, offset, cols, rows}};
}
JournalEvent exit_at(uint64_t offset, uint32_t code = 0) {
    return JournalEvent{JournalEvent::Exit{offset, ExitStatus{code, ExitStatus::EXITED}}};
}
JournalEvent cell(uint64_t offset, uint16_t w, uint16_t h) {
    return JournalEvent{JournalEvent::CellPixels{offset, w, h}};
}

// A checkpoint taken after event `seq`, at `offset` and size 80x24.
Preparation checkpoint(uint64_t seq, uint64_t offset, std::string_view blob = "MUXC state") {
    return kp::barrier::make_preparation(7, seq, offset, 80, 24, 0, 0,
                                         base::Bytes(blob.begin(), blob.end()));
}

// Pane 3 at offset 100, 80x24, with output events of 10 bytes numbered
// 1..n.
Journal journal_with(size_t n, Journal::Limits limits = {}) {
    Journal j(3, 11, 100, 80, 24, limits);
    for (size_t i = 0; i < n; ++i) j.record(out(100 + 10 * i, 10));
    return j;
}

TEST(BarrierJournal, NumbersEventsAndWeighsTheHistory) {
    Journal j = journal_with(2);
    j.record(resize(120, 100, 30));
    j.record(exit_at(120, 3));
    EXPECT_EQ(j.last_seq(), 4u);
    EXPECT_EQ(j.retained(), 4 * ENTRY_WEIGHT + 20);
    ASSERT_EQ(j.history().size(), 4u);
    EXPECT_EQ(j.history()[2], (Entry{3, resize(120, 100, 30)}));
    EXPECT_EQ(j.model(), (Model{120, ExitStatus{3, 0}, 100, 30, 0, 0}));
}

TEST(BarrierJournal, AnEventThatDoesNotApplyBreaksTheJournal) {
    struct Case {
        const char* name;
        std::vector<JournalEvent> events;
        std::string broken;
    };
    const std::vector<Case> cases = {
        {"offset skips ahead", {out(101, 5)}, "event output offset is not contiguous"},
        {"second exit", {exit_at(100), exit_at(100)}, "duplicate exit event"},
        {"one column", {resize(100, 1, 24)}, "invalid event dimensions"},
        {"no rows", {resize(100, 80, 0)}, "invalid event dimensions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Journal j(3, 11, 100, 80, 24);
        j.record(out(100, 0));
        ASSERT_TRUE(j.pin(5, checkpoint(1, 100)));
        for (const auto& e : c.events) j.record(e);
        EXPECT_EQ(j.broken(), c.broken);
        EXPECT_EQ(j.take_lost(), 5u);  // the pin went with it
        EXPECT_TRUE(j.history().empty());
        // Everything later fails with the same words.
        EXPECT_EQ(j.pin(6, checkpoint(1, 100)).error(), c.broken);
        EXPECT_EQ(j.capture(5, 0).error(), c.broken);
        EXPECT_EQ(j.append(out(100, 1)).error(), c.broken);
    }
}

TEST(BarrierJournal, AppendFailsWithoutChangingTheModel) {
    Journal j = journal_with(1);
    EXPECT_EQ(j.append(out(50, 1)).error(), "event output offset is not contiguous");
    EXPECT_FALSE(j.broken());
    EXPECT_EQ(j.last_seq(), 1u);
    EXPECT_EQ(j.model().out_end, 110u);
}

TEST(BarrierJournal, OverflowEmptiesTheHistoryAndDropsThePin) {
    Journal j = journal_with(2, {BUDGET, 3});
    ASSERT_TRUE(j.pin(4, checkpoint(1, 110)));
    j.record(out(120, 10));                         // two entries now
    j.record(out(130, 10));                         // three
    EXPECT_EQ(j.append(out(140, 10)).value(), 4u);  // the fourth overflows
    EXPECT_TRUE(j.history().empty());
    EXPECT_EQ(j.retained(), 0u);
    EXPECT_EQ(j.first_seq(), 5u);
    EXPECT_EQ(j.model().out_end, 150u);
    EXPECT_FALSE(j.pinned(4));
    // Through record the lost mark is set; append leaves it to the caller.
    EXPECT_EQ(j.take_lost(), std::nullopt);
}

TEST(BarrierJournal, EventNumber16385RaisesTheLowestPinnableSeq) {
    Journal j = journal_with(MAX_EVENTS);
    EXPECT_EQ(j.history().size(), MAX_EVENTS);
    j.record(out(100 + 10 * MAX_EVENTS, 10));
    EXPECT_TRUE(j.history().empty());
    EXPECT_EQ(j.first_seq(), MAX_EVENTS + 1);
    EXPECT_EQ(j.take_lost(), std::nullopt);  // nothing was pinned
    EXPECT_EQ(j.pin(1, checkpoint(MAX_EVENTS, 100 + 10 * MAX_EVENTS)).error(),
              "invalid, over-budget or non-contiguous preparation pin");
    EXPECT_TRUE(j.pin(1, checkpoint(MAX_EVENTS + 1, 110 + 10 * MAX_EVENTS)));
}

TEST(BarrierJournal, TheBudgetCountsThePinnedBytes) {
    Journal j = journal_with(0, {300, MAX_EVENTS});
    ASSERT_TRUE(j.pin(1, checkpoint(0, 100, std::string(200, 'c'))));
    j.record(out(100, 30));  // 94 + 200 fits in 300
    j.record(out(130, 20));  // 84 more would not
    EXPECT_TRUE(j.history().empty());
    EXPECT_EQ(j.take_lost(), 1u);
}

TEST(BarrierJournal, RecordingALostPinOverflowSetsTheLostMarkOnce) {
    Journal j = journal_with(1, {BUDGET, 1});
    ASSERT_TRUE(j.pin(9, checkpoint(1, 110)));
    j.record(out(110, 1));
    j.record(out(111, 1));
    EXPECT_EQ(j.take_lost(), 9u);
    EXPECT_EQ(j.take_lost(), std::nullopt);
}

TEST(BarrierJournal, PinRefusals) {
    const std::string bad = "invalid, over-budget or non-contiguous preparation pin";
    struct Case {
        const char* name;
        uint64_t attempt;
        std::function<Preparation()> make;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"attempt 0", 0, [] { return checkpoint(2, 120); }, bad},
        {"checkpoint id 0", 1,
         [] {
             auto c = checkpoint(2, 120);
             c.id = 0;
             return c;
         },
         bad},
        {"seq ahead of the journal", 1, [] { return checkpoint(4, 130); }, bad},
        {"one column", 1,
         [] {
             auto c = checkpoint(2, 120);
             c.cols = 1;
             return c;
         },
         bad},
        {"over budget", 1, [] { return checkpoint(0, 100, std::string(2000, 'c')); }, bad},
        {"digest", 1,
         [] {
             auto c = checkpoint(2, 120);
             c.blob.push_back('!');
             return c;
         },
         "preparation checkpoint digest mismatch"},
        {"offset one byte short", 1, [] { return checkpoint(3, 129); },
         "preparation geometry/offset does not match event history"},
        {"wrong size", 1,
         [] {
             auto c = checkpoint(3, 130);
             c.rows = 25;
             return c;
         },
         "preparation geometry/offset does not match event history"},
        {"replay off the history", 1, [] { return checkpoint(1, 105); },
         "event output offset is not contiguous"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Journal j = journal_with(3, {400 + 3 * ENTRY_WEIGHT, MAX_EVENTS});
        const auto before = j.history();
        EXPECT_EQ(j.pin(c.attempt, c.make()).error(), c.error);
        EXPECT_EQ(j.history(), before);
        EXPECT_FALSE(j.pinned_attempt());
    }
}

TEST(BarrierJournal, PinReplaysTheHistoryAfterTheCheckpoint) {
    Journal j = journal_with(3);
    j.record(resize(130, 90, 30));
    auto cp = checkpoint(1, 110);
    ASSERT_TRUE(j.pin(2, cp));
    EXPECT_EQ(j.pinned_attempt(), 2u);
    ASSERT_TRUE(j.pinned(2));
    EXPECT_EQ(*j.pinned(2), cp);
    EXPECT_FALSE(j.pinned(3));
    // Entries the checkpoint holds are gone; the rest are what follows it.
    EXPECT_EQ(j.after_pin(2)->front().seq, 2u);
    EXPECT_EQ(j.after_pin(2)->size(), 3u);
    EXPECT_EQ(j.retained(), 3 * ENTRY_WEIGHT + 20);
    EXPECT_FALSE(j.after_pin(1));
    EXPECT_EQ(j.pin(3, checkpoint(4, 130)).error(),
              "invalid, over-budget or non-contiguous preparation pin");  // one pin at a time
}

TEST(BarrierJournal, PinAtTheLastEventNeedsNoReplay) {
    Journal j = journal_with(2);
    EXPECT_TRUE(j.pin(1, checkpoint(2, 120)));
    EXPECT_TRUE(j.history().empty());
    EXPECT_EQ(j.retained(), 0u);
}

TEST(BarrierJournal, CellSizeComesFromThePinUntilAnEventSetsIt) {
    Journal j = journal_with(1);
    auto cp = checkpoint(1, 110);
    cp = kp::barrier::make_preparation(7, 1, 110, 80, 24, 9, 18, cp.blob);
    ASSERT_TRUE(j.pin(1, cp));
    EXPECT_TRUE(j.cell_known());
    EXPECT_EQ(j.model().cell_width, 9);

    Journal k = journal_with(0);
    k.record(cell(100, 8, 16));
    // Once an event has set the cell size, a checkpoint after it must agree.
    auto wrong = kp::barrier::make_preparation(7, 1, 100, 80, 24, 9, 18, cp.blob);
    EXPECT_EQ(k.pin(1, wrong).error(), "preparation geometry/offset does not match event history");
    // One before it is brought to the event's cell size by the replay.
    auto before = kp::barrier::make_preparation(7, 0, 100, 80, 24, 0, 0, cp.blob);
    EXPECT_TRUE(k.pin(1, before));
    EXPECT_EQ(k.model().cell_width, 8);
}

TEST(BarrierJournal, ReleaseDropsOnlyThatAttemptsPin) {
    Journal j = journal_with(1);
    ASSERT_TRUE(j.pin(1, checkpoint(1, 110)));
    j.release(2);
    EXPECT_TRUE(j.pinned(1));
    ASSERT_TRUE(j.capture(1, 0));
    j.release(1);
    EXPECT_FALSE(j.pinned_attempt());
    EXPECT_EQ(j.capture(1, 0).error(), "cut has no preparation pin");
}

TEST(BarrierJournal, CaptureFixesTheCutOnce) {
    Journal j = journal_with(2);
    j.record(resize(120, 90, 30));
    ASSERT_TRUE(j.pin(4, checkpoint(1, 110)));
    EXPECT_EQ(j.capture(5, 0).error(), "invalid cut attempt or answered A");
    EXPECT_EQ(j.capture(4, 121).error(), "invalid cut attempt or answered A");
    auto cut = j.capture(4, 120);  // answered through the very end is fine
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->pane, 3u);
    EXPECT_EQ(cut->incarnation, 11u);
    EXPECT_EQ(cut->event_seq, 3u);
    EXPECT_EQ(cut->out_end, 120u);
    EXPECT_EQ(cut->answered_through, 120u);
    EXPECT_EQ(cut->cols, 90);
    EXPECT_EQ(cut->checkpoint.event_seq, 1u);
    EXPECT_TRUE(cut->checkpoint.blob.empty());
    j.record(out(120, 50));
    EXPECT_EQ(j.capture(4, 0).value(), *cut);
    // The events inside the cut, not the one after it.
    auto inside = j.events_through(*cut);
    ASSERT_TRUE(inside);
    ASSERT_EQ(inside->size(), 2u);
    EXPECT_EQ(inside->back().seq, 3u);
    auto other = *cut;
    other.out_end += 1;
    EXPECT_EQ(j.events_through(other).error(), "unknown immutable cut");
}

// Pane 3: pinned at seq 1 (offset 110), then output to 130 and a resize; cut
// at seq 4. Boundaries: 1->110, 2->120, 3->130, 4->130.
struct Cut {
    Journal j = journal_with(3);
    CutPane member;
    Cut() {
        j.record(resize(130, 90, 30));
        EXPECT_TRUE(j.pin(1, checkpoint(1, 110)));
        member = *j.capture(1, 115);
    }
};

ReadyClaim claim_of(const CutPane& m, uint64_t settled) {
    ReadyClaim c = upgrade_test::claim_of(m);
    c.settled_through = settled;
    return c;
}

TEST(BarrierJournal, ValidateTranscript) {
    const std::string not_boundary = "pane 3: source expiry is not a unique event boundary";
    struct Case {
        const char* name;
        std::function<void(SourceTranscript&)> change;
        std::string error;  // empty: valid
    };
    const std::vector<Case> cases = {
        {"no expiries", [](SourceTranscript&) {}, ""},
        {"every boundary",
         [](SourceTranscript& t) {
             t.sync_expired = {{2, 120}, {3, 130}, {4, 130}};
         },
         ""},
        {"at the checkpoint itself",
         [](SourceTranscript& t) {
             t.sync_expired = {{1, 110}};
         },
         not_boundary},
        {"not an output boundary",
         [](SourceTranscript& t) {
             t.sync_expired = {{2, 115}};
         },
         not_boundary},
        {"repeated seq",
         [](SourceTranscript& t) {
             t.sync_expired = {{2, 120}, {2, 120}};
         },
         not_boundary},
        {"past the cut",
         [](SourceTranscript& t) {
             t.sync_expired = {{5, 130}};
         },
         not_boundary},
        {"claim differs", [](SourceTranscript& t) { t.claim.out_end = 129; },
         "pane 3: out_end cut=130 claim=129"},
        {"settled below answered", [](SourceTranscript& t) { t.claim.settled_through = 114; },
         "pane 3: settled_through claim=114 below answered_through cut=115"},
        {"settled above the end", [](SourceTranscript& t) { t.claim.settled_through = 131; },
         "pane 3: settled_through claim=131 above out_end cut=130"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cut cut;
        SourceTranscript t{claim_of(cut.member, 125), {}};
        c.change(t);
        auto valid = cut.j.validate_transcript(cut.member, t);
        if (c.error.empty()) {
            EXPECT_TRUE(valid) << valid.error();
        } else {
            EXPECT_EQ(valid.error(), c.error);
        }
    }
    Cut cut;
    auto moved = cut.member;
    moved.answered_through = 0;
    EXPECT_EQ(cut.j.validate_transcript(moved, {claim_of(moved, 120), {}}).error(),
              "pane 3: unknown immutable cut");
}

TEST(BarrierReady, ValidateReady) {
    Cut a;
    CutPane b = a.member;
    b.pane = 4;
    const std::vector<CutPane> members = {a.member, b};
    const std::vector<SourceTranscript> sources = {{claim_of(a.member, 120), {{2, 120}}},
                                                   {claim_of(b, 130), {}}};
    const std::vector<ReadyClaim> claims = {claim_of(b, 130), claim_of(a.member, 120)};

    struct Case {
        const char* name;
        std::function<void(std::vector<CutPane>&, std::vector<SourceTranscript>&,
                           std::vector<ReadyClaim>&)>
            change;
        std::string error;
    };
    using M = std::vector<CutPane>;
    using T = std::vector<SourceTranscript>;
    using C = std::vector<ReadyClaim>;
    const std::vector<Case> cases = {
        {"proven", [](M&, T&, C&) {}, ""},
        {"nothing at all", [](M& m, T& t, C& c) { m.clear(), t.clear(), c.clear(); }, ""},
        {"duplicate member", [](M& m, T&, C&) { m.push_back(m[0]); }, "duplicate cut member"},
        {"transcript of no member", [](M&, T& t, C&) { t[0].claim.pane = 9; },
         "unknown source transcript member"},
        {"transcript differs", [](M&, T& t, C&) { t[1].claim.incarnation = 1; },
         "pane 4: incarnation cut=11 claim=1"},
        {"expiry goes back in offset",
         [](M&, T& t, C&) {
             t[0].sync_expired = {{3, 130}, {4, 120}};
         },
         "invalid source model-time transcript"},
        {"expiry before the checkpoint",
         [](M&, T& t, C&) {
             t[0].sync_expired = {{0, 110}};
         },
         "invalid source model-time transcript"},
        {"expiry past the cut",
         [](M&, T& t, C&) {
             t[0].sync_expired = {{5, 130}};
         },
         "invalid source model-time transcript"},
        {"duplicate transcript", [](M&, T& t, C&) { t.push_back(t[0]); },
         "duplicate source transcript"},
        {"claim of no member", [](M&, T&, C& c) { c[0].pane = 9; }, "unknown ready member"},
        {"claim differs",
         [](M&, T&, C& c) {
             c[0].exited = ExitStatus{1, 0};
         },
         "pane 4: exited cut=None claim=Some(ExitStatus { code: 1, how: 0 })"},
        {"claim without transcript", [](M&, T& t, C&) { t.pop_back(); },
         "ready has no closed source transcript"},
        {"settled elsewhere", [](M&, T&, C& c) { c[1].settled_through = 125; },
         "candidate settled frontier differs from source"},
        {"duplicate claim", [](M&, T&, C& c) { c.push_back(c[0]); }, "duplicate ready claim"},
        {"claim missing", [](M&, T&, C& c) { c.pop_back(); },
         "missing source transcript or ready claim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = members;
        auto t = sources;
        auto r = claims;
        c.change(m, t, r);
        auto proven = validate_ready(m, t, r);
        if (c.error.empty()) {
            EXPECT_TRUE(proven) << proven.error();
        } else {
            EXPECT_EQ(proven.error(), c.error);
        }
    }
}

}  // namespace
