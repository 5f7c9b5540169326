#include "brisel_mux/serve/tape.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brisel_mux::serve::tape {
namespace {

base::Bytes filled(size_t n, uint8_t first = 0) {
    base::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

EntryRef appended(PushResult r) {
    auto* ok = std::get_if<Appended>(&r);
    EXPECT_NE(ok, nullptr);
    return ok ? ok->entry : nullptr;
}

// The invariants that hold between operations, checked from the outside.
void expect_sound(const Tape& t) {
    uint64_t sum = 0;
    std::optional<uint64_t> data_end;
    uint64_t last_offset = t.start();
    for (uint64_t seq = t.first_seq(); seq < t.next_seq(); ++seq) {
        EntryRef e = t.at(seq);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->seq, seq);
        EXPECT_GE(e->offset, last_offset);
        last_offset = e->offset;
        if (const Data* d = e->data()) {
            if (data_end) EXPECT_EQ(e->offset, *data_end);
            data_end = e->offset + d->bytes.size();
            EXPECT_LE(*data_end, t.end());
            sum += d->bytes.size();
        }
    }
    EXPECT_EQ(t.entries(), t.next_seq() - t.first_seq());
    EXPECT_EQ(sum, t.bytes());
    if (t.empty())
        EXPECT_EQ(t.start(), t.end());
    else
        EXPECT_EQ(t.start(), t.at(t.first_seq())->offset);
}

TEST(Tape, NewTapeIsEmptyAtZero) {
    Tape t;
    EXPECT_EQ(t.limit(), DEFAULT_LIMIT);
    EXPECT_EQ(Tape(0).limit(), 1u);
    EXPECT_EQ(t.start(), 0u);
    EXPECT_EQ(t.end(), 0u);
    EXPECT_EQ(t.first_seq(), 0u);
    EXPECT_EQ(t.next_seq(), 0u);
    EXPECT_EQ(t.position_of(0), (Position{0, 0}));
    EXPECT_EQ(t.position_of(1), std::nullopt);
}

// Appends in order against a tape that holds [0, 10); each case from a
// fresh tape.
TEST(Tape, PushDataAgainstTheEnd) {
    struct Case {
        const char* name;
        uint64_t offset;
        size_t len;
        enum { Ok, Already, Gap } want;
        uint64_t stored_at, stored_len, end_after;
    };
    const Case cases[] = {
        {"at the end", 10, 5, Case::Ok, 10, 5, 15},
        {"overlapping the end", 5, 10, Case::Ok, 10, 5, 15},
        {"exactly known", 0, 10, Case::Already, 0, 0, 10},
        {"inside what is known", 3, 4, Case::Already, 0, 0, 10},
        {"empty at the end", 10, 0, Case::Already, 0, 0, 10},
        {"past the end", 12, 3, Case::Gap, 0, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tape t;
        appended(t.push_data(0, 1, 0, filled(10)));
        PushResult r = t.push_data(c.offset, 2, 1, filled(c.len, static_cast<uint8_t>(c.offset)));
        switch (c.want) {
            case Case::Ok: {
                EntryRef e = appended(std::move(r));
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->offset, c.stored_at);
                // The stored bytes are the stream's bytes from the old end.
                EXPECT_EQ(e->data()->bytes,
                          filled(c.stored_len, static_cast<uint8_t>(c.stored_at)));
                EXPECT_EQ(e->data()->input_ack, 2u);
                EXPECT_EQ(e->data()->flags, 1u);
                EXPECT_EQ(t.next_seq(), 2u);
                break;
            }
            case Case::Already:
                ASSERT_TRUE(std::holds_alternative<Already>(r));
                EXPECT_EQ(std::get<Already>(r).end, 10u);
                EXPECT_EQ(t.next_seq(), 1u);
                break;
            case Case::Gap:
                ASSERT_TRUE(std::holds_alternative<Gap>(r));
                EXPECT_EQ(std::get<Gap>(r).end, 10u);
                EXPECT_EQ(t.next_seq(), 1u);
                break;
        }
        EXPECT_EQ(t.end(), c.end_after);
        expect_sound(t);
    }
}

TEST(Tape, DataKeepsOnlyFlagBitZero) {
    Tape t;
    EntryRef e = appended(t.push_data(0, 0, 0xFF, filled(3)));
    EXPECT_EQ(e->data()->flags, 1u);
}

TEST(Tape, AnEntryOverTheLimitEmptiesTheQueueAndIsStillReturned) {
    Tape t(10);
    appended(t.push_data(0, 0, 0, filled(6)));
    EntryRef e = appended(t.push_data(6, 0, 0, filled(25)));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->data()->bytes.size(), 25u);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.bytes(), 0u);
    EXPECT_EQ(t.start(), 31u);
    EXPECT_EQ(t.end(), 31u);
    EXPECT_EQ(t.first_seq(), 2u);
    EXPECT_EQ(t.next_seq(), 2u);
    expect_sound(t);
}

TEST(Tape, EvictionKeepsAtMostTheLimit) {
    Tape t(10);
    for (uint64_t i = 0; i < 5; ++i) appended(t.push_data(i * 4, 0, 0, filled(4)));
    EXPECT_EQ(t.bytes(), 8u);
    EXPECT_EQ(t.start(), 12u);
    EXPECT_EQ(t.first_seq(), 3u);
    expect_sound(t);
}

// The output intake's road through a hole and a duplicate: the gap is
// refused with the end, the tape starts again at the new offset and then
// takes the output; the same output again is dropped.
TEST(Tape, GapRestartsTheTapeAndDuplicateIsDropped) {
    Tape t;
    appended(t.push_data(0, 0, 0, filled(100)));
    PushResult r = t.push_data(120, 0, 0, filled(8, 120));
    ASSERT_TRUE(std::holds_alternative<Gap>(r));
    EXPECT_EQ(std::get<Gap>(r).end, 100u);
    EXPECT_EQ(t.reset(120), 1u);
    EntryRef e = appended(t.push_data(120, 0, 0, filled(8, 120)));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->offset, 120u);
    EXPECT_EQ(t.start(), 120u);
    EXPECT_EQ(t.end(), 128u);
    EXPECT_EQ(t.bytes(), 8u);
    EXPECT_TRUE(std::holds_alternative<Already>(t.push_data(120, 0, 0, filled(8, 120))));
    EXPECT_EQ(t.next_seq(), 2u);
    expect_sound(t);
}

TEST(Tape, ResetCarriesTheNumberingOn) {
    Tape t;
    for (uint64_t i = 0; i < 7; ++i) appended(t.push_data(i, 0, 0, filled(1)));
    EXPECT_EQ(t.reset(500), 7u);
    EXPECT_EQ(t.start(), 500u);
    EXPECT_EQ(t.end(), 500u);
    EXPECT_EQ(t.first_seq(), 7u);
    EXPECT_EQ(t.next_seq(), 7u);
    EXPECT_EQ(t.bytes(), 0u);
    EXPECT_TRUE(t.empty());
}

TEST(Tape, MarksStandAtTheEndAndCoverNoBytes) {
    Tape t;
    appended(t.push_data(0, 0, 0, filled(100)));
    EntryRef m = t.push_mark(ResizeMark{7, 80, 24});
    EXPECT_EQ(m->offset, 100u);
    EXPECT_EQ(m->seq, 1u);
    EXPECT_EQ(m->len(), 0u);
    EXPECT_EQ(t.end(), 100u);
    EXPECT_EQ(t.bytes(), 100u);
    expect_sound(t);
}

// Where a reader starting at an offset begins, on data [0, 100) followed by
// one mark at 100.
TEST(Tape, PositionOfAroundMarks) {
    struct Case {
        const char* name;
        bool resize;
        uint64_t offset;
        std::optional<Position> want;
    };
    const Case cases[] = {
        {"resize: at the mark gets the resize", true, 100, Position{1, 0}},
        {"checksum: at the mark waits at the end", false, 100, Position{2, 0}},
        {"resize: inside the data", true, 42, Position{0, 42}},
        {"checksum: start of the data", false, 0, Position{0, 0}},
        {"checksum: past the end", false, 101, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tape t;
        appended(t.push_data(0, 0, 0, filled(100)));
        if (c.resize)
            t.push_mark(ResizeMark{1, 80, 24});
        else
            t.push_mark(ChecksumMark{0xABCD});
        EXPECT_EQ(t.position_of(c.offset), c.want);
    }
}

TEST(Tape, PositionOfSkipsToTheEntryAfterAnEarlierOffset) {
    Tape t(10);
    appended(t.push_data(0, 0, 0, filled(8)));
    appended(t.push_data(8, 0, 0, filled(8)));  // evicts [0, 8)
    EXPECT_EQ(t.start(), 8u);
    EXPECT_EQ(t.position_of(7), std::nullopt);
    EXPECT_EQ(t.position_of(8), (Position{1, 0}));
    EXPECT_EQ(t.position_of(16), (Position{2, 0}));
}

TEST(Tape, OffsetOf) {
    Tape t(8);
    for (uint64_t i = 0; i < 4; ++i) appended(t.push_data(i * 4, 0, 0, filled(4)));
    ASSERT_EQ(t.first_seq(), 2u);
    EXPECT_EQ(t.offset_of({0, 2}), t.start());  // evicted: start, skip not added
    EXPECT_EQ(t.offset_of({2, 3}), 11u);
    EXPECT_EQ(t.offset_of({3, 1}), 13u);
    EXPECT_EQ(t.offset_of({4, 3}), t.end());  // next_seq: end, skip not added
    EXPECT_EQ(t.offset_of({99, 0}), t.end());
}

TEST(Tape, TrimEvictsThenMergesRunsAndKeepsTheLastNumber) {
    Tape t;
    for (uint64_t i = 0; i < 3; ++i)
        appended(t.push_data(i * 4, 9, 0, filled(4, static_cast<uint8_t>(i * 4))));
    EntryRef held = t.at(1);
    EXPECT_EQ(t.trim(8), 4u);
    ASSERT_EQ(t.entries(), 1u);
    EXPECT_EQ(t.first_seq(), 2u);
    EXPECT_EQ(t.next_seq(), 3u);
    EntryRef e = t.at(2);
    EXPECT_EQ(e->offset, 4u);
    EXPECT_EQ(e->data()->bytes, filled(8, 4));
    EXPECT_EQ(e->data()->bytes.capacity(), 8u);
    EXPECT_EQ(t.start(), 4u);
    // Old entries held elsewhere are untouched.
    EXPECT_EQ(held->seq, 1u);
    EXPECT_EQ(held->data()->bytes.size(), 4u);
    expect_sound(t);
}

TEST(Tape, TrimGroupsByInputAckAndAroundMarks) {
    // [a a] [b] mark [b b] with keep larger than bytes: nothing evicted,
    // four groups, flags of each run's last entry.
    Tape t;
    appended(t.push_data(0, 1, 0, filled(2)));
    appended(t.push_data(2, 1, 1, filled(2, 2)));
    appended(t.push_data(4, 2, 0, filled(2, 4)));
    t.push_mark(ChecksumMark{77});
    appended(t.push_data(6, 2, 0, filled(2, 6)));
    appended(t.push_data(8, 2, 1, filled(2, 8)));
    ASSERT_EQ(t.next_seq(), 6u);
    EXPECT_EQ(t.trim(1000), 0u);
    ASSERT_EQ(t.entries(), 4u);
    EXPECT_EQ(t.first_seq(), 2u);
    struct Want {
        uint64_t offset, len, ack;
        uint8_t flags;
        bool mark;
    };
    const Want want[] = {
        {0, 4, 1, 1, false}, {4, 2, 2, 0, false}, {6, 0, 0, 0, true}, {6, 4, 2, 1, false}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EntryRef e = t.at(2 + i);
        EXPECT_EQ(e->offset, want[i].offset);
        if (want[i].mark) {
            EXPECT_EQ(std::get<ChecksumMark>(e->payload).hash, 77u);
            continue;
        }
        ASSERT_NE(e->data(), nullptr);
        EXPECT_EQ(e->data()->bytes, filled(want[i].len, static_cast<uint8_t>(want[i].offset)));
        EXPECT_EQ(e->data()->input_ack, want[i].ack);
        EXPECT_EQ(e->data()->flags, want[i].flags);
    }
    expect_sound(t);
}

TEST(Tape, TrimPopsLeadingMarksWhileBytesReachKeep) {
    Tape t;
    t.push_mark(ResizeMark{1, 80, 24});
    appended(t.push_data(0, 0, 0, filled(4)));
    EXPECT_EQ(t.trim(4), 0u);
    EXPECT_EQ(t.entries(), 1u);
    EXPECT_TRUE(t.at(t.first_seq())->data());
    EXPECT_EQ(t.trim(5), 0u);  // nothing to pop: 4 bytes < 5
    EXPECT_EQ(t.entries(), 1u);
    EXPECT_EQ(t.trim(0), 4u);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.start(), t.end());
    expect_sound(t);
}

// Random appends, marks, resets and trims keep the tape sound and its
// bytes equal to the stream's tail.
TEST(Tape, RandomStepsKeepTheInvariants) {
    std::mt19937 rng(11);
    Tape t(64);
    for (int step = 0; step < 3000; ++step) {
        const int op = static_cast<int>(rng() % 10);
        if (op < 6) {
            const uint64_t back = rng() % 12;
            const uint64_t offset = t.end() >= back ? t.end() - back : 0;
            const size_t n = rng() % 20;
            // The stream's byte at offset o is o mod 256, so overlaps agree.
            t.push_data(offset, rng() % 2, 0, filled(n, static_cast<uint8_t>(offset)));
        } else if (op == 6) {
            t.push_mark(ChecksumMark{rng()});
        } else if (op == 7) {
            t.push_mark(ResizeMark{1, 80, 24});
        } else if (op == 8) {
            t.trim(rng() % 80);
        } else if (rng() % 10 == 0) {
            t.reset(t.end() + rng() % 5);
        }
        ASSERT_LE(t.bytes(), 80u);
        for (uint64_t seq = t.first_seq(); seq < t.next_seq(); ++seq) {
            EntryRef e = t.at(seq);
            if (const Data* d = e->data()) {
                ASSERT_EQ(d->bytes, filled(d->bytes.size(), static_cast<uint8_t>(e->offset)));
            }
        }
        expect_sound(t);
        if (HasFatalFailure() || HasFailure()) FAIL() << "at step " << step;
    }
}

}  // namespace
}  // namespace brisel_mux::serve::tape
