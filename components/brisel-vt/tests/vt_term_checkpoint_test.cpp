// A terminal state survives a snapshot and a checkpoint: for real program
// output the rebuilt state shows no differences and the same checksum.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "brisel_vt/capture.hpp"
#include "brisel_vt/checkpoint.hpp"
#include "text_fixture.hpp"
#include "vt_term_fixture.hpp"

namespace brisel_vt::test {
namespace {

constexpr uint64_t ALL = std::numeric_limits<uint64_t>::max();
constexpr uint16_t COLS = 80;
constexpr uint16_t ROWS = 24;

std::vector<std::string> compare(const VtTerm& want, const VtTerm& got) {
    auto capture = [](const VtTerm& t) {
        return state::capture_term(t.terminal(),
                                   t.cwd() ? std::optional(t.cwd()->second) : std::nullopt,
                                   t.win32_input(), ALL);
    };
    auto diff = state::differences(capture(want), capture(got), {});
    if (want.checksum() != got.checksum()) diff.push_back("checksum differs");
    if (want.mirror().preceding() != got.mirror().preceding()) diff.push_back("preceding differs");
    return diff;
}

VtTerm fed(std::string_view bytes) {
    VtTerm t(DEFAULT_SCROLLBACK, COLS, ROWS);
    t.feed(bytes);
    return t;
}

TEST(VtTermRoundTrip, CorpusThroughSnapshotAndCheckpoint) {
    for (auto name : CORPUS) {
        SCOPED_TRACE(std::string(name));
        const std::string bytes = read_corpus(name);
        VtTerm original = fed(bytes);

        auto snap = original.snapshot(ALL);
        ASSERT_TRUE(snap);
        EXPECT_EQ(snap->fed, bytes.size());
        if (snap->approximations.empty()) {
            VtTerm replica =
                VtTerm::from_snapshot(DEFAULT_SCROLLBACK, COLS, ROWS, snap->bytes, original.fed());
            EXPECT_EQ(compare(original, replica), std::vector<std::string>{});
            EXPECT_EQ(replica.fed(), original.fed());
        }

        auto cp = original.checkpoint();
        ASSERT_TRUE(cp) << cp.error().message();
        auto restored = VtTerm::from_checkpoint(DEFAULT_SCROLLBACK, COLS, ROWS, cp->snapshot.bytes,
                                                cp->hidden, original.fed());
        ASSERT_TRUE(restored) << restored.error().message();
        EXPECT_EQ(compare(original, *restored), std::vector<std::string>{});
        EXPECT_EQ(restored->settled_through(), original.fed());
        EXPECT_EQ(restored->osc_state(), original.osc_state());
        // The rest of the stream lands the same on both.
        const std::string more = "\x1b[5;5Hmore\xe4\xb8\xad\x1b[3b\r\n";
        original.feed(more);
        restored->feed(more);
        EXPECT_EQ(compare(original, *restored), std::vector<std::string>{});
    }
}

// A saved cursor's origin mode and shift state come back through a
// checkpoint, and a later restore applies them on both terminals alike.
TEST(VtTermRoundTrip, SavedOriginAndShiftSurviveACheckpoint) {
    struct Case {
        const char* name;
        std::string bytes;
        bool restored_last;  // the last restore brings back origin mode and SO
    };
    const Case cases[] = {
        {"primary saved with both",
         "\x1b)0\x1b[3;9r\x1b[?6h\x0e\x1b[2;2H\x1b"
         "7\x1b[?6l\x0f\x1b[20;1Hx",
         true},
        {"alternate screen up, entered with both", "\x1b)0\x1b[3;9r\x1b[?6h\x0eq\x1b[?1049hq",
         true},
        {"hidden alternate saved with both",
         "\x1b)0\x1b[3;9r\x1b[?1049h\x1b[?6h\x0e\x1b"
         "7\x1b[?1049l\x1b[?6l\x0f",
         false},
    };
    for (const auto& [name, bytes, restored_last] : cases) {
        SCOPED_TRACE(name);
        VtTerm original = fed(bytes);
        auto cp = original.checkpoint();
        ASSERT_TRUE(cp) << cp.error().message();
        auto restored = VtTerm::from_checkpoint(DEFAULT_SCROLLBACK, COLS, ROWS, cp->snapshot.bytes,
                                                cp->hidden, original.fed());
        ASSERT_TRUE(restored) << restored.error().message();
        EXPECT_EQ(compare(original, *restored), std::vector<std::string>{});
        for (std::string_view more : {"\x1b"
                                      "8q\x1b[Hq",
                                      "\x1b[?1049h\x1b"
                                      "8q\x1b[?1049l\x1b"
                                      "8q\x1b[Hq"}) {
            original.feed(more);
            restored->feed(more);
            EXPECT_EQ(compare(original, *restored), std::vector<std::string>{});
        }
        EXPECT_EQ(original.terminal().mode.contains(kestrel_terminal::term::TermMode::ORIGIN),
                  restored_last);
        EXPECT_EQ(original.terminal().active_charset == vetch::ansi::CharsetSlot::G1,
                  restored_last);
    }
}

TEST(VtTermRoundTrip, TwoCheckpointsOfAnUnchangedTerminalAreIdentical) {
    VtTerm t = fed(read_corpus(CORPUS[0]));
    auto a = t.checkpoint();
    auto b = t.checkpoint();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->snapshot.bytes, b->snapshot.bytes);
    EXPECT_EQ(a->hidden, b->hidden);
}

TEST(VtTermRoundTrip, SameSnapshotsForAnyChunking) {
    const std::string bytes = read_corpus(CORPUS[0]);
    VtTerm whole = fed(bytes);
    VtTerm split(DEFAULT_SCROLLBACK, COLS, ROWS);
    for (size_t i = 0; i < bytes.size(); i += 7) split.feed(std::string_view(bytes).substr(i, 7));
    EXPECT_EQ(split.snapshot(ALL)->bytes, whole.snapshot(ALL)->bytes);
    EXPECT_EQ(split.checksum(), whole.checksum());
}

TEST(VtTermRoundTrip, RefusedInsideASynchronizedUpdate) {
    base::ManualClock clock;
    VtTerm t(DEFAULT_SCROLLBACK, COLS, ROWS, clock);
    t.feed("a\x1b[?2026hb");
    auto snap = t.snapshot(0);
    ASSERT_FALSE(snap);
    EXPECT_EQ(snap.error().deadline, clock.now() + std::chrono::milliseconds(150));
    auto cp = t.checkpoint();
    ASSERT_FALSE(cp);
    EXPECT_EQ(cp.error().message(), "checkpoint inside synchronized update");

    t.set_authoritative_replay(true);
    ASSERT_FALSE(t.snapshot(0));
    EXPECT_FALSE(t.snapshot(0).error().deadline);

    t.end_sync();
    EXPECT_TRUE(t.snapshot(0));
    EXPECT_TRUE(t.checkpoint());
}

TEST(VtTermRoundTrip, FromSnapshotTakesTheOffsetAndDropsReplies) {
    VtTerm replica = VtTerm::from_snapshot(DEFAULT_SCROLLBACK, COLS, ROWS,
                                           base::as_bytes("hi\x1b[c\x1b]2;t\x07"), 5000);
    EXPECT_EQ(replica.fed(), 5000u);
    EXPECT_EQ(replica.settled_through(), 5000u);
    const auto r = replica.feed("x");
    EXPECT_FALSE(r.replies);
    EXPECT_TRUE(r.reports.empty());
    EXPECT_EQ(screen_line(replica, 0), "hix");
}

TEST(VtTermRoundTrip, SnapshotCarriesAnOpenCapabilityRequest) {
    VtTerm t(DEFAULT_SCROLLBACK, COLS, ROWS);
    t.feed("\x1bP+q54");
    auto snap = t.snapshot(0);
    ASSERT_TRUE(snap);
    VtTerm replica = VtTerm::from_snapshot(DEFAULT_SCROLLBACK, COLS, ROWS, snap->bytes, t.fed());
    EXPECT_EQ(replies(replica.feed("63\x1b\\")), "\x1bP1+r5463\x1b\\");
}

}  // namespace
}  // namespace brisel_vt::test
