#include "brisel_mux/keeper/upgrade/upgrade.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/log.hpp"
#include "brisel_mux/keeper/upgrade/barrier.hpp"
#include "test_support/eventually.hpp"
#include "upgrade/upgrade_fixture.hpp"

namespace {

using namespace upgrade_test;
using upgrade::Upgrade;

TEST(UpgradeNumbering, TrackGivesRunningPanesOfTheLiveBrainAJournal) {
    Keeper k;
    k.attach_live();
    k.pane(5, 10);
    k.pane(6, 0, /*live=*/0);  // served by nobody yet
    auto gone = k.pane(7, 3);
    gone->exit(kp::ExitStatus{0, 0});
    k.sent(LIVE);

    k.up.track(LIVE, 1);
    const std::vector<kp::Record> want = {kp::Tracking{1, 5, 1, 10, 80, 24},
                                          kp::Tracked{1, true, 1, ""}};
    EXPECT_EQ(k.sent(LIVE), want);
    EXPECT_FALSE(gone->state()->journal);

    // A higher attempt replaces every journal.
    k.up.track(LIVE, 2);
    EXPECT_EQ(k.sent_of<kp::Tracking>(LIVE).at(0).incarnation, 2u);
    k.up.untrack(LIVE, 1);  // not the numbered attempt
    EXPECT_TRUE(k.host.panes[0]->state()->journal);
    k.up.untrack(LIVE, 2);
    EXPECT_FALSE(k.host.panes[0]->state()->journal);
    EXPECT_FALSE(k.up.numbering());
}

TEST(UpgradeNumbering, Refusals) {
    struct Case {
        const char* name;
        uint64_t conn;
        uint64_t attempt;
        std::string words;
    };
    const std::vector<Case> cases = {
        {"attempt 0", LIVE, 0, "only the live brain may number events for an upgrade"},
        {"not the live brain", 9, 3, "only the live brain may number events for an upgrade"},
        {"same attempt again", LIVE, 2, "a stale upgrade attempt"},
        {"older attempt", LIVE, 1, "a stale upgrade attempt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto capture = std::make_shared<base::log::CaptureLogger>();
        base::log::ScopedLogger scoped(capture);
        Keeper k;
        k.attach_live();
        k.attach_live(9);  // the place is taken: 9 stays unattached
        k.pane(5, 10);
        k.up.track(LIVE, 2);
        k.sent(LIVE);
        k.up.track(c.conn, c.attempt);
        if (c.conn == LIVE) {
            EXPECT_EQ(k.sent(LIVE),
                      (std::vector<kp::Record>{kp::Tracked{c.attempt, false, 0, c.words}}));
        }
        EXPECT_TRUE(capture->contains(
            fmt::format("brain {}: Track {} refused: {}", c.conn, c.attempt, c.words)));
        EXPECT_EQ(k.up.numbering()->attempt, 2u);  // the numbering stays
    }
}

TEST(UpgradeAttach, CandidateRefusals) {
    struct Case {
        const char* name;
        std::function<void(Keeper&)> before;
        std::vector<uint8_t> nonce;
        std::string words;
    };
    const std::vector<uint8_t> right(NONCE.begin(), NONCE.end());
    auto shorter = right;
    shorter.pop_back();
    auto other = right;
    other[15] ^= 1;
    const std::vector<Case> cases = {
        {"no attempt", [](Keeper&) {}, right, "no upgrade is under way"},
        {"nonce one byte shorter", [](Keeper& k) { k.open_attempt(); }, shorter,
         "not the candidate this keeper started"},
        {"last byte differs", [](Keeper& k) { k.open_attempt(); }, other,
         "not the candidate this keeper started"},
        {"already attached",
         [&](Keeper& k) {
             k.open_attempt();
             ASSERT_FALSE(k.up.attach_candidate(k.slot(CANDIDATE), right));
         },
         right, "the candidate is already attached"},
        {"the place is taken",
         [](Keeper& k) {
             k.open_attempt();
             k.box->attach_candidate(k.slot(8));
         },
         right, "a candidate is already attached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keeper k;
        k.attach_live();
        c.before(k);
        EXPECT_EQ(k.up.attach_candidate(k.slot(3), c.nonce), c.words);
        EXPECT_NE(k.box->candidate(), 3u);
    }
}

TEST(UpgradeRetired, TheSeventeenthPushesOutTheOldest) {
    Keeper k;
    auto w = k.up.write();
    w.retire(0, false);  // ignored
    for (uint64_t id = 1; id <= 17; ++id) w.retire(id, id % 2 == 0);
    ASSERT_EQ(w.retired().size(), 16u);
    EXPECT_EQ(w.retired().front(), (upgrade::Retired{2, true}));
    EXPECT_EQ(w.retired().back(), (upgrade::Retired{17, false}));
}

// Two panes numbered and pinned by the live brain, the attempt opened and
// the candidate attached and bound.
struct Bound : Keeper {
    std::shared_ptr<core::Core> a, b, gone;
    Bound() {
        attach_live();
        a = pane(5, 100);
        b = pane(6, 40);
        gone = pane(7, 3);
        gone->exit(kp::ExitStatus{1, 0});
        up.track(LIVE, 1);
        EXPECT_TRUE(prepare(*a, 1));
        EXPECT_TRUE(prepare(*b, 1));
        a->push_output(base::Bytes(20, 'a'), 0, 0);  // numbered 1 on pane 5
        open_attempt();
        const std::vector<uint8_t> nonce(NONCE.begin(), NONCE.end());
        EXPECT_FALSE(up.attach_candidate(slot(CANDIDATE), nonce));
    }
};

TEST(UpgradeBind, BindingSendsThePinAndTheHistoryAndReleasesThePane) {
    Bound k;
    EXPECT_TRUE(k.a->state()->held);
    const auto panes = k.up.bind_candidate(CANDIDATE);
    ASSERT_EQ(panes.size(), 3u);
    EXPECT_EQ(panes[0].out_offset, 120u);

    const auto got = k.sent(CANDIDATE);
    ASSERT_EQ(got.size(), 4u);
    const auto* bound = got[0].get<kp::Bound>();
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->key.pane, 5u);
    EXPECT_EQ(bound->key.attempt, 1u);
    EXPECT_EQ(bound->key.checkpoint_id, 105u);
    EXPECT_EQ(bound->offset, 100u);
    const auto* event = got[1].get<kp::BarrierEvent>();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->event_seq, 1u);
    EXPECT_EQ(event->event,
              (kp::JournalEvent{kp::barrier::OutputEvent{100, 0, 0, base::Bytes(20, 'a')}}));
    EXPECT_EQ(got[2].get<kp::Bound>()->key.pane, 6u);
    EXPECT_EQ(got[3], kp::Record(kp::Tracked{1, true, 2, ""}));
    EXPECT_FALSE(k.a->state()->held);
    EXPECT_TRUE(k.gone->state()->held);  // nothing pinned: stays held until the commit

    k.up.tell_attached(CANDIDATE);
    EXPECT_EQ(k.sent_of<kp::UpgradeState>(LIVE),
              (std::vector<kp::UpgradeState>{{2, CANDIDATE_PID, "brain 2"}}));
}

TEST(UpgradeBind, WithoutNumberingTheCandidateHearsThatNothingIsPinned) {
    Keeper k;
    k.attach_live();
    k.pane(5, 1);
    k.open_attempt();
    ASSERT_FALSE(k.up.attach_candidate(k.slot(CANDIDATE), NONCE));
    k.up.bind_candidate(CANDIDATE);
    EXPECT_EQ(k.sent(CANDIDATE),
              (std::vector<kp::Record>{
                  kp::Tracked{0, false, 1, "no source preparation is pinned for this upgrade"}}));
}

TEST(UpgradeCut, TheGoodPathReachesCommitted) {
    Bound k;
    k.up.bind_candidate(CANDIDATE);
    k.b->push_output(base::Bytes(5, 'b'), 0, 0);  // reaches the candidate numbered
    k.a->processed(110);
    k.sent(CANDIDATE);
    k.sent(LIVE);

    auto cut = k.up.take_cut(CANDIDATE, LIVE, 1);
    ASSERT_TRUE(cut) << cut.error();
    ASSERT_EQ(cut->members.size(), 2u);  // the exited pane is skipped
    EXPECT_EQ(cut->members[0].event_seq, 1u);
    EXPECT_EQ(cut->members[0].answered_through, 110u);
    EXPECT_EQ(cut->members[1].out_end, 45u);
    const std::vector<kp::PaneThrough> answered = {{5, 110}, {6, 0}, {7, 0}};
    EXPECT_EQ(cut->answered, answered);
    const kp::BarrierCut sent{1, cut->members};
    EXPECT_EQ(k.sent(CANDIDATE), (std::vector<kp::Record>{sent}));
    EXPECT_EQ(k.sent(LIVE), (std::vector<kp::Record>{sent}));

    // Only once both halves are in is the cut proven.
    cut->claims = std::vector<kp::ReadyClaim>{};
    for (const auto& m : cut->members) cut->claims->push_back(claim_of(m));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Upgrade::check_ready(*cut)));
    cut->transcripts = std::vector<kp::SourceTranscript>{};
    for (const auto& m : cut->members) cut->transcripts->push_back({claim_of(m), {}});
    auto outcome = Upgrade::check_ready(*cut);
    EXPECT_EQ(std::get<kp::Committed>(outcome).answered_through, answered);
    EXPECT_TRUE(cut->proven);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Upgrade::check_ready(*cut)));

    k.up.act_on_ready(NONCE, CANDIDATE, outcome);
    EXPECT_EQ(k.sent(CANDIDATE), (std::vector<kp::Record>{kp::Committed{answered}}));
}

TEST(UpgradeCut, FailuresSendNothing) {
    struct Case {
        const char* name;
        std::function<void(Bound&)> change;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a running pane not bound", [](Bound& k) { k.b->state()->numbering.reset(); },
         "pane 6: running, but its candidate is not bound to attempt 1"},
        {"another candidate", [](Bound& k) { k.b->state()->candidate = 9; },
         "pane 6: running, but its candidate is not bound to attempt 1"},
        {"numbering ended", [](Bound& k) { k.a->state()->journal.reset(); },
         "pane 5: its numbering has ended"},
        {"journal broken",
         [](Bound& k) {
             k.a->state()->journal->record(
                 kp::JournalEvent{kp::barrier::ExitEvent{1, kp::ExitStatus{}}});
         },
         "pane 5: event output offset is not contiguous"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound k;
        k.up.bind_candidate(CANDIDATE);
        k.sent(CANDIDATE);
        k.sent(LIVE);
        c.change(k);
        EXPECT_EQ(k.up.take_cut(CANDIDATE, LIVE, 1).error(), c.error);
        EXPECT_TRUE(k.sent(CANDIDATE).empty());
        EXPECT_TRUE(k.sent(LIVE).empty());
    }
}

TEST(UpgradeCut, AFailedProofUndoesTheAttempt) {
    Bound k;
    k.up.bind_candidate(CANDIDATE);
    auto cut = *k.up.take_cut(CANDIDATE, LIVE, 1);
    cut.claims = std::vector<kp::ReadyClaim>{};
    cut.transcripts = std::vector<kp::SourceTranscript>{};
    k.sent(LIVE);
    k.up.act_on_ready(NONCE, CANDIDATE, Upgrade::check_ready(cut));
    EXPECT_FALSE(k.up.read().attempt());
    EXPECT_EQ(k.sent_of<kp::UpgradeState>(LIVE).at(0).words,
              "the cut is not proven: missing source transcript or ready claim");
}

TEST(UpgradeLimits, HeldRecordLimits) {
    Keeper k;
    upgrade::Attempt a(NONCE, "", {}, LIVE, k.clock.now());
    for (size_t i = 0; i < upgrade::STAGED_MAX_RECORDS; ++i) a.stage(kp::Processed{5, i});
    EXPECT_FALSE(a.over_limits());
    a.stage(kp::Reply{5, 1, {}});  // the 4,097th
    EXPECT_TRUE(a.staged.records.empty());
    EXPECT_EQ(a.staged.weight, 0u);
    EXPECT_EQ(a.over_limits(), upgrade::STAGING_EXCEEDED);
    a.stage(kp::Processed{5, 1});
    EXPECT_TRUE(a.staged.records.empty());  // dropped once the flag is set

    upgrade::Attempt heavy(NONCE, "", {}, LIVE, k.clock.now());
    heavy.stage(kp::Reply{5, 1, base::Bytes(upgrade::STAGED_MAX_WEIGHT - 640, 'r')});
    EXPECT_EQ(heavy.staged.records.size(), 1u);  // exactly at the limit
    heavy.stage(kp::Processed{5, 2});
    EXPECT_TRUE(heavy.staged.exceeded);

    upgrade::Attempt frozen(NONCE, "", {}, LIVE, k.clock.now());
    frozen.freeze(kp::Input{5, 1, 1, base::Bytes(upgrade::FROZEN_MAX_WEIGHT, 'k')});
    EXPECT_EQ(frozen.frozen.records.size(), 1u);  // kept all the same
    EXPECT_EQ(frozen.over_limits(), upgrade::FROZEN_EXCEEDED);
}

TEST(UpgradeLimits, EveryHeldRecordWeighsWhatItCarries) {
    kp::Spawn spawn;
    spawn.pane = 5;
    spawn.argv = {"sh", "-c"};
    spawn.cwd = "/tmp";
    spawn.env_block = base::Bytes(10, 'e');
    kp::Prepare prepare;
    prepare.checkpoint.blob = base::Bytes(100, 'c');
    struct Case {
        kp::Record record;
        uint64_t weight;
    } cases[] = {
        {kp::Input{5, 1, 1, base::Bytes(30, 'k')}, 640 + 30},
        {kp::Reply{5, 1, base::Bytes(20, 'r')}, 640 + 20},
        {kp::Processed{5, 1}, 640},
        // Each argument as it takes on the wire, the folder and the
        // environment as they are.
        {spawn, 640 + (4 + 2) + (4 + 2) + 4 + 10},
        {prepare, 640 + 100},
        // Even a kind only a keeper sends is held, if a brain sends it.
        {kp::Output{5, 0, 0, 0, base::Bytes(50, 'o')}, 640 + 50},
    };
    for (const auto& c : cases)
        EXPECT_EQ(upgrade::held_weight(c.record), c.weight) << c.record.name();

    // The limits bound what the held records carry, whatever their kind.
    Keeper k;
    upgrade::Attempt frozen(NONCE, "", {}, LIVE, k.clock.now());
    spawn.env_block = base::Bytes(upgrade::FROZEN_MAX_WEIGHT, 'e');
    frozen.freeze(spawn);
    EXPECT_EQ(frozen.over_limits(), upgrade::FROZEN_EXCEEDED);
}

TEST(UpgradeWatch, ReasonsAtTheirLimits) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::function<void(Bound&, FakeChild&)> act;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {"fresh", [](Bound&, FakeChild&) {}, std::nullopt},
        {"just before the ask limit", [](Bound& k, FakeChild&) { k.clock.advance(10s - 1ms); },
         std::nullopt},
        {"no ask within 10 s", [](Bound& k, FakeChild&) { k.clock.advance(10s); },
         "the candidate did not ask to commit within 10 s"},
        {"asked, just before the take-over limit",
         [](Bound& k, FakeChild&) {
             k.clock.advance(9s);
             k.up.read().attempt()->asked_commit = k.clock.now();
             k.clock.advance(3s - 1ms);
         },
         std::nullopt},
        {"no take-over within 3 s of the ask",
         [](Bound& k, FakeChild&) {
             k.up.read().attempt()->asked_commit = k.clock.now();
             k.clock.advance(3s);
         },
         "the candidate did not take over within 3 s of asking to commit"},
        {"staging over its limit",
         [](Bound& k, FakeChild&) {
             auto r = k.up.read();
             for (size_t i = 0; i <= upgrade::STAGED_MAX_RECORDS; ++i) {
                 r.attempt()->stage(kp::Reply{5, i, {}});
             }
         },
         "candidate reply staging exceeded its limit"},
        {"frozen over its limit",
         [](Bound& k, FakeChild&) {
             k.up.read().attempt()->freeze(
                 kp::Input{5, 1, 1, base::Bytes(upgrade::FROZEN_MAX_WEIGHT, 'k')});
         },
         "the old brain's frozen records exceeded their limit"},
        {"the candidate exited", [](Bound&, FakeChild& child) { *child.exit = "exit status: 3"; },
         "the candidate exited (exit status: 3) before it took over"},
        {"the pin was lost",
         [](Bound& k, FakeChild&) {
             auto s = k.b->state();
             s->journal->release(1);  // a pin of another attempt first: cleared quietly
             ASSERT_TRUE(s->journal->pin(
                 7, kp::barrier::make_preparation(1, s->journal->last_seq(), s->ring.end(), 80, 24,
                                                  0, 0, {})));
             auto* j = dynamic_cast<barrier::Journal*>(s->journal.get());
             for (size_t i = 0; i <= barrier::MAX_EVENTS; ++i) {
                 j->record(kp::JournalEvent{kp::barrier::ResizeEvent{1, 40, 80, 24}});
             }
         },
         std::nullopt},
        {"the pin of this attempt was lost",
         [](Bound& k, FakeChild&) {
             auto s = k.a->state();
             for (size_t i = 0; i <= barrier::MAX_EVENTS; ++i) {
                 s->journal->record(kp::JournalEvent{kp::barrier::ResizeEvent{1, 120, 80, 24}});
             }
         },
         "pane 5: attempt 1 lost its pin (event retention overflowed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound k;
        auto* child = dynamic_cast<FakeChild*>(k.up.read().attempt()->child.get());
        c.act(k, *child);
        const auto tick = k.up.watch_tick(NONCE);
        EXPECT_FALSE(tick.ended);
        EXPECT_EQ(tick.reason, c.reason);
        if (!c.reason) {
            EXPECT_FALSE(k.up.watch_tick(NONCE).reason);
        }
    }
}

TEST(UpgradeWatch, TheWatchEndsWithTheAttempt) {
    Bound k;
    upgrade::Nonce other = NONCE;
    other[0] = 99;
    EXPECT_TRUE(k.up.watch_tick(other).ended);
    k.up.undo(other, "not this one");  // an earlier attempt's undo does nothing
    EXPECT_TRUE(k.up.read().attempt());
}

TEST(UpgradeWatch, AStalledAttemptIsUndoneAtItsLimit) {
    auto capture = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(capture);
    Bound k;
    k.up.bind_candidate(CANDIDATE);
    auto* child = dynamic_cast<FakeChild*>(k.up.read().attempt()->child.get());
    auto killed = child->killed;
    auto reaped = child->reaped;
    k.up.read().attempt()->freeze(kp::Input{5, 1, 1, {'k'}});
    k.up.read().attempt()->freeze(kp::Resize{6, 2, 100, 30});
    k.host.refuse_next = true;
    k.sent(LIVE);

    auto watch = *k.up.start_watch(NONCE);
    EXPECT_TRUE(test_support::eventually([&] { return k.clock.sleepers() > 0; }));
    k.clock.advance(std::chrono::seconds(10));
    watch.join();

    const std::string reason = "the candidate did not ask to commit within 10 s";
    EXPECT_FALSE(k.up.read().attempt());
    EXPECT_EQ(k.up.read().retired().back(), (upgrade::Retired{CANDIDATE, true}));
    EXPECT_EQ(k.box->candidate(), 0u);
    EXPECT_TRUE(*killed);
    EXPECT_TRUE(*reaped);
    EXPECT_FALSE(k.a->state()->held);
    EXPECT_FALSE(k.gone->state()->held);
    EXPECT_FALSE(k.a->state()->journal);
    EXPECT_FALSE(k.a->state()->numbering);
    EXPECT_FALSE(k.up.numbering());
    // What the live brain sent meanwhile is carried out after all, in order.
    ASSERT_EQ(k.host.carried.size(), 2u);
    EXPECT_EQ(k.host.carried[0],
              (std::pair<uint64_t, kp::Record>{LIVE, kp::Input{5, 1, 1, {'k'}}}));
    EXPECT_EQ(k.host.carried[1].second, kp::Record(kp::Resize{6, 2, 100, 30}));
    EXPECT_TRUE(capture->contains("a held record of brain 1: no such pane"));
    EXPECT_TRUE(capture->contains("the upgrade of brain 1 is undone (" + reason +
                                  "); candidate pid 4242 ended, 2 held records carried out"));
    EXPECT_EQ(k.sent(LIVE), (std::vector<kp::Record>{kp::UpgradeState{4, CANDIDATE_PID, reason}}));
}

TEST(UpgradeWatch, UndoWhenTheWatchCannotStart) {
    Bound k;
    k.sent(LIVE);
    k.up.undo_unwatched();
    EXPECT_EQ(k.sent_of<kp::UpgradeState>(LIVE).at(0).words, "the upgrade could not be watched");
}

}  // namespace
