#include "brisel_mux/keeper/pane/ring.hpp"

#include <random>

#include <gtest/gtest.h>

namespace {

using namespace brisel_mux::keeper::ring;

Bytes filled(size_t n, uint8_t v = 'x') {
    return Bytes(n, v);
}
Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
std::vector<uint64_t> bounds_of(const Ring& r) {
    return {r.bounds().begin(), r.bounds().end()};
}

// Every stored byte from `from`, glued back together, with the piece offsets
// checked to follow one another.
Bytes replay(const Ring& r, uint64_t from, size_t max_chunk) {
    Bytes out;
    uint64_t expect = std::max(from, r.start());
    for (const auto& c : r.chunks_from(from, max_chunk)) {
        EXPECT_EQ(c.offset, expect);
        EXPECT_FALSE(c.bytes.empty());
        EXPECT_LE(c.bytes.size(), std::max<size_t>(max_chunk, 1));
        out.insert(out.end(), c.bytes.begin(), c.bytes.end());
        expect += c.bytes.size();
    }
    EXPECT_EQ(expect, r.end());
    return out;
}

TEST(Ring, APushLongerThanTheCapacityKeepsItsTail) {
    Ring r;
    EXPECT_EQ(r.push(filled(3000000)), 0u);
    EXPECT_EQ(r.start(), 902848u);
    EXPECT_EQ(r.end(), 3000000u);
    EXPECT_EQ(bounds_of(r), (std::vector<uint64_t>{902848}));
}

TEST(Ring, AnOverflowKeepsTheBoundOfTheOldestStoredPush) {
    Ring r;
    EXPECT_EQ(r.push(filled(1500000)), 0u);
    EXPECT_EQ(r.push(filled(1500000)), 1500000u);
    EXPECT_EQ(r.start(), 902848u);
    EXPECT_EQ(bounds_of(r), (std::vector<uint64_t>{0, 1500000}));
}

TEST(Ring, AnEmptyPushChangesNothing) {
    Ring r = Ring::with_capacity(0);
    EXPECT_EQ(r.capacity(), 1u);
    r.push(text("ab"));
    EXPECT_EQ(r.push({}), 2u);
    EXPECT_EQ(r.start(), 1u);
    EXPECT_EQ(bounds_of(r), (std::vector<uint64_t>{1}));
}

// Many pushes of every size through a small ring that wraps its storage:
// what it keeps is always the tail of everything pushed, at the right offsets.
TEST(Ring, WrapsAroundKeepingTheLatestOutput) {
    Ring r = Ring::with_capacity(37);
    Bytes all;
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        Bytes b(rng() % 53);
        for (auto& c : b) c = static_cast<uint8_t>(rng());
        EXPECT_EQ(r.push(b), all.size());
        all.insert(all.end(), b.begin(), b.end());
        const uint64_t kept = std::min<uint64_t>(all.size(), 37);
        ASSERT_EQ(r.end(), all.size());
        ASSERT_EQ(r.start(), all.size() - kept);
        ASSERT_EQ(replay(r, 0, 1 + i % 9), Bytes(all.end() - long(kept), all.end()));
        ASSERT_LE(r.storage(), 37u);
    }
}

TEST(Ring, ChunksAreCutAtPushBoundsAndThePieceSize) {
    Ring r = Ring::with_capacity(100);
    r.push(text("abcde"));
    r.push(text("fg"));
    r.push(text("hijklmn"));
    struct Case {
        uint64_t from;
        size_t max;
        std::vector<std::pair<uint64_t, std::string>> want;
    } cases[] = {
        {0, 65536, {{0, "abcde"}, {5, "fg"}, {7, "hijklmn"}}},
        {3, 4, {{3, "de"}, {5, "fg"}, {7, "hijk"}, {11, "lmn"}}},
        {6,
         0,
         {{6, "g"}, {7, "h"}, {8, "i"}, {9, "j"}, {10, "k"}, {11, "l"}, {12, "m"}, {13, "n"}}},
        {14, 10, {}},
        {99, 10, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<uint64_t, std::string>> got;
        for (const auto& ch : r.chunks_from(c.from, c.max)) {
            got.emplace_back(ch.offset, std::string(ch.bytes.begin(), ch.bytes.end()));
        }
        EXPECT_EQ(got, c.want) << "from " << c.from << " max " << c.max;
    }
}

TEST(Ring, ChunksFromBelowTheStartBeginAtTheStart) {
    Ring r = Ring::with_capacity(1000);
    r.push(filled(1100));
    ASSERT_EQ(r.start(), 100u);
    const auto chunks = r.chunks_from(0, 65536);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().offset, 100u);
}

TEST(Ring, ParkRefusesAheadAndOlderAndReplacesAtTheSameOffset) {
    Ring r;
    r.push(filled(50));
    ASSERT_TRUE(r.park(20, text("one"), false));
    EXPECT_EQ(r.park(51, text("x"), false).error(), (ParkError{ParkError::Kind::Ahead, 51, 50}));
    EXPECT_EQ(r.park(19, text("x"), false).error(), (ParkError{ParkError::Kind::Older, 19, 20}));
    EXPECT_EQ(r.parked(), text("one"));
    ASSERT_TRUE(r.park(20, text("two"), false));
    EXPECT_EQ(r.parked(), text("two"));
    EXPECT_EQ(r.parked_offset(), 20u);
    EXPECT_EQ(r.start(), 0u);  // no trim asked
    EXPECT_EQ(r.park(51, {}, false).error().message(),
              "a checkpoint at 51 is past the output's end at 50");
    EXPECT_EQ(r.park(1, {}, false).error().message(),
              "a checkpoint at 1 is older than the one parked at 20");
}

TEST(Ring, ATrimmingParkDropsTheCoveredOutputAndGivesStorageBack) {
    Ring r = Ring::with_capacity(100000);
    for (int i = 0; i < 10; ++i) r.push(filled(10000, uint8_t('a' + i)));
    const size_t before = r.storage();
    ASSERT_TRUE(r.park(95000, text("cp"), true));
    EXPECT_EQ(r.start(), 95000u);
    EXPECT_EQ(r.end(), 100000u);
    EXPECT_EQ(r.room_without_loss(), 100000u - 5000u);
    EXPECT_EQ(bounds_of(r), (std::vector<uint64_t>{90000}));
    EXPECT_LT(r.storage(), before);
    EXPECT_EQ(replay(r, 0, 65536), filled(5000, 'j'));
}

TEST(Ring, RoomWithoutLossCountsOnlyUncoveredOutput) {
    Ring r = Ring::with_capacity(1000);
    EXPECT_EQ(r.room_without_loss(), 1000u);
    r.push(filled(1000));
    EXPECT_EQ(r.room_without_loss(), 0u);  // nothing parked, ring full
    ASSERT_TRUE(r.park(600, {}, false));
    EXPECT_EQ(r.room_without_loss(), 600u);
    r.push(filled(600));  // drops bytes the checkpoint covers
    EXPECT_EQ(r.start(), 600u);
    EXPECT_EQ(r.room_without_loss(), 0u);
}

TEST(Ring, BoundsAreCappedAgainstFloodsOfTinyReads) {
    Ring r;
    for (size_t i = 0; i < MAX_BOUNDS + 100; ++i) r.push(text("z"));
    EXPECT_EQ(r.bounds().size(), MAX_BOUNDS);
    EXPECT_EQ(r.bounds().front(), 100u);
    EXPECT_EQ(r.chunks_from(0, 65536).front().offset, 0u);
    EXPECT_EQ(r.chunks_from(0, 65536).front().bytes.size(), 100u);
}

TEST(Ring, PartsRoundTrip) {
    Ring r = Ring::with_capacity(64);
    for (int i = 0; i < 20; ++i) r.push(filled(7, uint8_t('a' + i)));
    ASSERT_TRUE(r.park(120, text("checkpoint"), false));
    const RingParts p = r.parts();
    EXPECT_EQ(p.ring_start, r.start());
    EXPECT_EQ(p.ring.size(), 64u);
    EXPECT_EQ(p.checkpoint_offset, 120u);
    const Ring back = Ring::from_parts(p);
    EXPECT_EQ(back.parts(), p);
    EXPECT_EQ(back.capacity(), DEFAULT_CAPACITY);
}

TEST(Ring, FromPartsRepairsWhatItCannotKeep) {
    RingParts p{0, filled(20), {5, 3, 9, 1000000}, 50, text("cp")};
    Ring r = Ring::from_parts(p);
    EXPECT_EQ(bounds_of(r), (std::vector<uint64_t>{5, 9}));
    EXPECT_EQ(r.parked_offset(), 20u);  // beyond the end: parked at the end
    EXPECT_EQ(r.parked(), text("cp"));

    RingParts big{10, filled(DEFAULT_CAPACITY + 5), {10, 12, 20}, 0, {}};
    Ring b = Ring::from_parts(big);
    EXPECT_EQ(b.start(), 15u);
    EXPECT_EQ(b.end(), 15 + DEFAULT_CAPACITY);
    EXPECT_EQ(bounds_of(b), (std::vector<uint64_t>{12, 20}));

    // A bound at the very end is kept but not repeated by the next push.
    Ring e = Ring::from_parts(RingParts{0, filled(4), {0, 4}, 0, {}});
    e.push(text("ab"));
    EXPECT_EQ(bounds_of(e), (std::vector<uint64_t>{0, 4}));
}

}  // namespace
