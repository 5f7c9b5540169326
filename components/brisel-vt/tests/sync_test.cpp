#include <gtest/gtest.h>

#include <string>

#include "vt_term_fixture.hpp"

namespace brisel_vt::test {
namespace {

using std::chrono::milliseconds;
namespace report = term::report;

constexpr std::string_view BEGIN = "\x1b[?2026h";
constexpr std::string_view END = "\x1b[?2026l";
constexpr std::string_view DA = "\x1b[c";
constexpr std::string_view DA_ANSWER = "\x1b[?6c";
constexpr std::string_view TC_REQUEST = "\x1bP+q5463\x1b\\";
constexpr std::string_view TC_ANSWER = "\x1bP1+r5463\x1b\\";

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out += p;
    return out;
}

class SyncTest : public testing::Test {
protected:
    base::ManualClock clock;
    VtTerm t{1000, 40, 5, clock};
};

TEST_F(SyncTest, TextReachesTheGridAtTheEndSequence) {
    auto r = t.feed(cat({"a", BEGIN, "held"}));
    EXPECT_EQ(screen_line(t, 0), "a");
    EXPECT_EQ(r.settled_through, 1 + BEGIN.size());
    EXPECT_EQ(t.settled_through(), 1 + BEGIN.size());
    EXPECT_EQ(t.fed(), 1 + BEGIN.size() + 4);
    r = t.feed(cat({"!", END, "b"}));
    EXPECT_EQ(screen_line(t, 0), "aheld!b");
    EXPECT_FALSE(t.sync());
    EXPECT_EQ(r.settled_through, t.fed());
}

TEST_F(SyncTest, MiddleChunkIsHeldEntirely) {
    t.feed(cat({BEGIN, "one "}));
    t.feed("two ");
    EXPECT_EQ(screen_line(t, 0), "");
    t.feed(cat({"three", END}));
    EXPECT_EQ(screen_line(t, 0), "one two three");
}

TEST_F(SyncTest, SameScreenUnderAnySplit) {
    const std::string stream =
        cat({"x", BEGIN, "a\x1b[31mb", DA, TC_REQUEST, "c", END, "d", BEGIN, "e", END, DA});
    VtTerm whole(1000, 40, 5, clock);
    const std::string whole_replies = replies(whole.feed(stream));
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        VtTerm split(1000, 40, 5, clock);
        std::string got = replies(split.feed(std::string_view(stream).substr(0, cut)));
        got += replies(split.feed(std::string_view(stream).substr(cut)));
        EXPECT_EQ(got, whole_replies) << "cut at " << cut;
        EXPECT_EQ(screen_line(split, 0), screen_line(whole, 0)) << "cut at " << cut;
    }
}

TEST_F(SyncTest, DeferredRepliesKeepTheirPlace) {
    t.feed(cat({BEGIN, DA, TC_REQUEST}));
    const auto r = t.feed(cat({DA, END}));
    EXPECT_EQ(replies(r), cat({DA_ANSWER, TC_ANSWER, DA_ANSWER}));
}

TEST_F(SyncTest, RepliesInsideAHeldUpdateWaitForIt) {
    const auto r = t.feed(cat({BEGIN, TC_REQUEST, "\x1b]7501;?\x1b\\"}));
    EXPECT_FALSE(r.replies);
    EXPECT_EQ(replies(t.end_sync()), cat({TC_ANSWER, "\x1b]7501;?\x1b\\"}));
}

TEST_F(SyncTest, HoldLimitAppliesTheUpdateAtThePreviousMark) {
    const size_t limit = VtTerm::HOLD_LIMIT;
    // Held so far: the begin sequence's chunk plus this filler.
    t.feed(cat({BEGIN, "A"}));
    t.feed(std::string(limit - 100, 'x'));
    ASSERT_TRUE(t.sync());
    EXPECT_EQ(screen_line(t, 0), "");
    // The next chunk would bring the update past the limit: it is applied
    // at the chunk's start and the chunk goes through as it comes.
    t.feed(cat({std::string(200, 'y'), "\x1b[H\x1b[2JZ"}));
    EXPECT_FALSE(t.sync());
    EXPECT_EQ(screen_line(t, 0), "Z");
    EXPECT_EQ(t.settled_through(), t.fed());
    // The later end sequence finds no hold.
    t.feed(cat({"w", END}));
    EXPECT_EQ(screen_line(t, 0), "Zw");
}

TEST_F(SyncTest, HoldLimitWithinOneChunk) {
    const std::string filler(VtTerm::HOLD_LIMIT, 'x');
    t.feed(cat({"\x1b[?7l", BEGIN, filler, DA, "\x1b[HQ"}));
    EXPECT_FALSE(t.sync());
    EXPECT_EQ(screen_line(t, 0).substr(0, 1), "Q");
}

TEST_F(SyncTest, DeadlineIsComparedWithTheCallersInstant) {
    t.feed(cat({BEGIN, "a"}));
    const auto deadline = t.sync()->deadline;
    EXPECT_EQ(deadline, clock.now() + milliseconds(150));
    EXPECT_FALSE(t.end_sync_if_due(deadline - milliseconds(1)));
    EXPECT_TRUE(t.sync());
    const auto r = t.end_sync_if_due(deadline);
    ASSERT_TRUE(r);
    EXPECT_FALSE(t.sync());
    EXPECT_EQ(screen_line(t, 0), "a");
    EXPECT_EQ(r->settled_through, t.fed());
}

TEST_F(SyncTest, RenewingMovesTheDeadlineButNotTheStart) {
    t.feed(BEGIN);
    const uint64_t started = t.sync()->started_at;
    clock.advance(milliseconds(100));
    t.feed(cat({"a", BEGIN}));
    EXPECT_EQ(t.sync()->started_at, started);
    EXPECT_EQ(t.sync()->deadline, clock.now() + milliseconds(150));
    EXPECT_EQ(t.settled_through(), started);
}

TEST_F(SyncTest, SkippingAheadAppliesAHeldUpdateAndMovesTheOffset) {
    t.feed(cat({"a", BEGIN, "held"}));
    const uint64_t fed = t.fed();
    auto r = t.skip_to(fed + 100);
    EXPECT_EQ(screen_line(t, 0), "aheld");
    EXPECT_FALSE(t.sync());
    EXPECT_EQ(t.fed(), fed + 100);
    EXPECT_EQ(r.settled_through, fed + 100);
    t.feed("b");
    EXPECT_EQ(screen_line(t, 0), "aheldb");
    EXPECT_EQ(t.fed(), fed + 101);
    // Not ahead: nothing moves.
    t.skip_to(5);
    EXPECT_EQ(t.fed(), fed + 101);
}

TEST_F(SyncTest, EndSyncWithoutHoldIsEmpty) {
    const auto r = t.end_sync();
    EXPECT_TRUE(r.reports.empty());
    EXPECT_FALSE(r.replies);
}

TEST_F(SyncTest, TitleReportedWhenAppliedCwdAtTheEndOfItsChunk) {
    auto r = t.feed(cat({BEGIN, "\x1b]2;inside\x07\x1b]7;file:///srv\x07"}));
    EXPECT_TRUE(reports_of<report::Title>(r).empty());
    EXPECT_EQ(reports_of<report::Cwd>(r).size(), 1u);
    r = t.feed(END);
    ASSERT_EQ(reports_of<report::Title>(r).size(), 1u);
    EXPECT_EQ(reports_of<report::Title>(r)[0].title, "inside");
}

TEST_F(SyncTest, UpdateBegunBelowTheWatermarkEndsMuted) {
    t.set_answered_through(100);
    t.feed(cat({BEGIN, DA, "\x07"}));
    const auto r = t.end_sync();
    EXPECT_FALSE(r.replies);
    EXPECT_TRUE(r.reports.empty());
}

TEST_F(SyncTest, UpdateOpenAtTheWatermarkIsAppliedThereMuted) {
    const std::string muted = cat({BEGIN, DA, "m"});
    t.set_answered_through(muted.size());
    const auto r = t.feed(cat({muted, DA, "n"}));
    EXPECT_FALSE(t.sync());
    EXPECT_EQ(screen_line(t, 0), "mn");
    EXPECT_EQ(replies(r), DA_ANSWER);
}

TEST_F(SyncTest, AuthoritativeReplayEndsOnlyBySourceExpiry) {
    t.set_authoritative_replay(true);
    t.feed(cat({BEGIN, "a"}));
    EXPECT_FALSE(t.end_sync_if_due(clock.now() + milliseconds(10000)));

    auto bad = t.apply_sync_expired(t.fed() + 1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "source expiry does not match authoritative model offset");
    EXPECT_TRUE(t.sync());

    auto ok = t.apply_sync_expired(t.fed());
    ASSERT_TRUE(ok);
    EXPECT_EQ(screen_line(t, 0), "a");
    EXPECT_TRUE(t.authoritative_replay());

    auto none = t.apply_sync_expired(t.fed());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "source expiry has no open synchronized update");
}

TEST_F(SyncTest, SourceExpiryAcrossTheWatermarkIsRefused) {
    t.set_authoritative_replay(true);
    t.set_answered_through(BEGIN.size() + 1);
    t.feed(cat({BEGIN, "ab"}));
    ASSERT_TRUE(t.sync());
    const auto r = t.apply_sync_expired(t.fed());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "answered watermark lies inside the expired update");
    EXPECT_TRUE(t.sync());
}

TEST_F(SyncTest, OffsetCheckedBeforeAuthoritativeSwitch) {
    t.feed(cat({BEGIN, "a"}));
    const auto r = t.apply_sync_expired(t.fed());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "source expiry does not match authoritative model offset");
}

TEST_F(SyncTest, FinishingAuthoritativeReplayArmsTheDeadline) {
    t.set_authoritative_replay(true);
    t.feed(cat({BEGIN, "a"}));
    EXPECT_TRUE(t.finish_authoritative_replay(clock.now()));
    EXPECT_FALSE(t.authoritative_replay());
    EXPECT_EQ(t.sync()->deadline, clock.now() + milliseconds(150));
    EXPECT_FALSE(t.finish_authoritative_replay(clock.now()));
    EXPECT_TRUE(t.end_sync_if_due(clock.now() + milliseconds(150)));
}

}  // namespace
}  // namespace brisel_vt::test
