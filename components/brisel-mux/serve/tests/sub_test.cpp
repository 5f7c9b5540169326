#include "brisel_mux/serve/sub.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace brisel_mux::serve::sub {
namespace {

namespace mw = mux_proto::mw;
using base::Bytes;
using Kind = EntryView::Kind;

// A tape laid out by hand: entries numbered from `first`.

class FakeTape final : public TapeView {
public:
    uint64_t first = 0;
    uint64_t start_ = 0;
    uint64_t end_ = 0;
    std::vector<EntryView> entries;
    std::vector<Bytes> store;

    FakeTape& data(uint64_t offset, uint64_t length, uint8_t flags = 0, uint64_t input_ack = 0) {
        store.push_back(Bytes(length, 'x'));
        EntryView e;
        e.kind = Kind::Data;
        e.offset = offset;
        e.input_ack = input_ack;
        e.flags = flags;
        add(e);
        end_ = std::max(end_, offset + length);
        return *this;
    }
    FakeTape& mark(Kind kind, uint64_t offset) {
        EntryView e;
        e.kind = kind;
        e.offset = offset;
        e.gen = 3;
        e.cols = 80;
        e.rows = 24;
        e.checksum = 0xabc;
        store.emplace_back();
        add(e);
        end_ = std::max(end_, offset);
        return *this;
    }
    FakeTape& from(uint64_t seq, uint64_t start) {
        first = seq;
        start_ = start;
        end_ = std::max(end_, start);
        return *this;
    }

    uint64_t first_seq() const override { return first; }
    uint64_t next_seq() const override { return first + entries.size(); }
    uint64_t start() const override { return entries.empty() ? end_ : start_; }
    uint64_t end() const override { return end_; }
    EntryView at(uint64_t seq) const override {
        EntryView e = entries.at(seq - first);
        e.seq = seq;
        e.bytes = store.at(seq - first);
        return e;
    }

private:
    void add(EntryView e) {
        if (entries.empty()) start_ = e.offset;
        entries.push_back(e);
    }
};

// The records a watcher queued, in a short form.
std::vector<std::string> sent(out::ConnOut& q) {
    std::vector<std::string> out;
    while (auto batch = q.try_batch(base::MonoTime{})) {
        for (const auto& f : out::frames_of(*batch)) {
            auto rec = mw::Record::from_frame(f);
            EXPECT_TRUE(rec && *rec);
            if (!rec || !*rec) continue;
            EXPECT_EQ(f.stream, 7u);
            const mw::Record& r = **rec;
            if (auto* d = r.get_if<mw::rec::Data>()) {
                out.push_back(fmt::format("DATA {}+{} f{} a{}", d->offset, d->data.size(), d->flags,
                                          d->input_ack));
            } else if (auto* z = r.get_if<mw::rec::Resized>()) {
                out.push_back(
                    fmt::format("RESIZED {} {}x{} g{}", z->at_offset, z->cols, z->rows, z->gen));
            } else if (auto* c = r.get_if<mw::rec::Checksum>()) {
                out.push_back(fmt::format("CHECKSUM {} {:x}", c->offset, c->hash));
            } else if (auto* l = r.get_if<mw::rec::Lagged>()) {
                out.push_back(fmt::format("LAGGED {}", l->resume_at));
            } else if (auto* x = r.get_if<mw::rec::Exit>()) {
                out.push_back(fmt::format("EXIT {} c{} h{}", x->at_offset, x->code, x->how));
            } else {
                out.push_back(fmt::format("kind {}", r.kind()));
            }
        }
    }
    return out;
}

struct PumpCase {
    const char* name;
    FakeTape tape;
    State state;
    Position pos;
    uint64_t in_flight;
    std::optional<PaneExit> exit;
    // What the pump does.
    bool snapshot;
    std::vector<std::string> records;
    State state_after;
    Position pos_after;
    uint64_t in_flight_after;
};

constexpr uint64_t MiB = 1048576;

TEST(SubPump, SendsWhatTheWindowAllows) {
    const std::optional<PaneExit> running;
    const PumpCase cases[] = {
        {"a long entry goes in chunks, the flag on the last",
         FakeTape().data(0, 40000, 1, 9),
         State::Streaming,
         {0, 0},
         0,
         running,
         false,
         {"DATA 0+16384 f0 a9", "DATA 16384+16384 f0 a9", "DATA 32768+7232 f1 a9"},
         State::Streaming,
         {1, 0},
         40000},
        {"a nearly full window takes what fits, then waits",
         FakeTape().data(0, 20000, 1),
         State::Streaming,
         {0, 0},
         250000,
         running,
         false,
         {"DATA 0+12144 f0 a0"},
         State::Streaming,
         {0, 12144},
         WINDOW},
        {"a full window sends no data",
         FakeTape().data(0, 10),
         State::Streaming,
         {0, 0},
         WINDOW,
         running,
         false,
         {},
         State::Streaming,
         {0, 0},
         WINDOW},
        {"marks go in order even with the window full",
         FakeTape().data(0, 100, 1).mark(Kind::Resize, 100).mark(Kind::Checksum, 100).data(100, 50),
         State::Streaming,
         {0, 0},
         WINDOW - 100,
         running,
         false,
         {"DATA 0+100 f1 a0", "RESIZED 100 80x24 g3", "CHECKSUM 100 abc"},
         State::Streaming,
         {3, 0},
         WINDOW},
        {"a trimmed entry lags and asks for a snapshot",
         FakeTape().from(5, 1000).data(1000, 10),
         State::Streaming,
         {3, 0},
         0,
         running,
         true,
         {"LAGGED 1010"},
         State::NeedsSnapshot,
         {3, 0},
         0},
        {"a trimmed entry with the window full waits in lagged",
         FakeTape().from(5, 1000).data(1000, 10),
         State::Streaming,
         {3, 0},
         WINDOW,
         running,
         false,
         {"LAGGED 1010"},
         State::Lagged,
         {3, 0},
         WINDOW},
        {"more than 1 MiB behind lags",
         FakeTape().data(0, MiB + 1),
         State::Streaming,
         {0, 0},
         0,
         running,
         true,
         {"LAGGED 1048577"},
         State::NeedsSnapshot,
         {0, 0},
         0},
        {"exactly 1 MiB behind still streams",
         FakeTape().data(0, MiB + 16384),
         State::Streaming,
         {0, 16384},
         WINDOW - 16384,
         running,
         false,
         {"DATA 16384+16384 f0 a0"},
         State::Streaming,
         {0, 32768},
         WINDOW},
        {"lagged with the window open again asks for a snapshot",
         FakeTape().data(0, 10),
         State::Lagged,
         {0, 0},
         WINDOW - 1,
         running,
         true,
         {},
         State::NeedsSnapshot,
         {0, 0},
         WINDOW - 1},
        {"lagged with the window full waits",
         FakeTape().data(0, 10),
         State::Lagged,
         {0, 0},
         WINDOW,
         running,
         false,
         {},
         State::Lagged,
         {0, 0},
         WINDOW},
        {"paused sends nothing",
         FakeTape().data(0, 10),
         State::Paused,
         {0, 0},
         0,
         running,
         false,
         {},
         State::Paused,
         {0, 0},
         0},
        {"a pane that exited sends EXIT after its last byte",
         FakeTape().data(0, 10, 1),
         State::Streaming,
         {0, 0},
         0,
         PaneExit{3, mw::exit_how::EXITED, 10},
         false,
         {"DATA 0+10 f1 a0", "EXIT 10 c3 h0"},
         State::Streaming,
         {1, 0},
         10},
        {"no EXIT while bytes before it wait for credit",
         FakeTape().data(0, 10, 1),
         State::Streaming,
         {0, 0},
         WINDOW - 4,
         PaneExit{3, mw::exit_how::EXITED, 10},
         false,
         {"DATA 0+4 f0 a0"},
         State::Streaming,
         {0, 4},
         WINDOW},
        {"no EXIT before the tape reaches its offset",
         FakeTape().data(0, 10, 1),
         State::Streaming,
         {1, 0},
         0,
         PaneExit{0, mw::exit_how::EXITED, 20},
         false,
         {},
         State::Streaming,
         {1, 0},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::ManualClock clock;
        auto q = out::ConnOut::create(1, clock);
        Sub sub(q, 7, 11, 100);
        sub.state = c.state;
        sub.pos = c.pos;
        sub.in_flight = c.in_flight;
        EXPECT_EQ(sub.pump(c.tape, c.exit), c.snapshot);
        EXPECT_EQ(sent(*q), c.records);
        EXPECT_EQ(sub.state, c.state_after);
        EXPECT_EQ(sub.pos, c.pos_after);
        EXPECT_EQ(sub.in_flight, c.in_flight_after);
        EXPECT_EQ(sub.sent, c.in_flight_after - c.in_flight);
        const bool lagged = !c.records.empty() && c.records.front().starts_with("LAGGED");
        EXPECT_EQ(sub.lags, lagged ? 1u : 0u);
    }
}

TEST(SubPump, CreditPumpsAgainAndExitGoesOnce) {
    base::ManualClock clock;
    auto q = out::ConnOut::create(1, clock);
    Sub sub(q, 7, 11, 0);
    sub.state = State::Streaming;
    FakeTape tape;
    tape.data(0, 300000, 1);
    const PaneExit exit{1, mw::exit_how::EXITED, 300000};
    uint64_t offset = 0;
    for (int round = 0; round < 5 && !sub.exit_sent; ++round) {
        sub.pump(tape, exit);
        for (const auto& r : sent(*q)) {
            if (r.starts_with("DATA")) offset += std::stoull(r.substr(r.find('+') + 1));
        }
        sub.in_flight = 0;  // the client's CREDIT
    }
    EXPECT_EQ(offset, 300000u);
    EXPECT_EQ(sub.sent, 300000u);
    EXPECT_TRUE(sub.exit_sent);
    sub.pump(tape, exit);
    EXPECT_TRUE(sent(*q).empty()) << "EXIT goes once";
}

struct SeedCase {
    const char* name;
    FakeTape tape;
    State state;
    uint64_t wait;
    bool snapshot;
    State state_after;
    Position pos_after;
};

TEST(SubPickUp, PlacesAWaitingWatcher) {
    const SeedCase cases[] = {
        {"not waiting", FakeTape().data(0, 10), State::Paused, 5, false, State::Paused, {9, 9}},
        {"the tape has not reached the offset",
         FakeTape().data(0, 10),
         State::Waiting,
         11,
         false,
         State::Waiting,
         {9, 9}},
        {"the offset left the tape",
         FakeTape().from(4, 100).data(100, 10),
         State::Waiting,
         99,
         true,
         State::NeedsSnapshot,
         {9, 9}},
        {"inside a data entry",
         FakeTape().data(0, 10).data(10, 10),
         State::Waiting,
         13,
         false,
         State::Streaming,
         {1, 3}},
        {"at the tape's end",
         FakeTape().data(0, 10),
         State::Waiting,
         10,
         false,
         State::Streaming,
         {1, 0}},
        {"on a mark at the offset",
         FakeTape().data(0, 100).mark(Kind::Resize, 100),
         State::Waiting,
         100,
         false,
         State::Streaming,
         {1, 0}},
        {"an empty tape at the offset",
         FakeTape().from(6, 50),
         State::Waiting,
         50,
         false,
         State::Streaming,
         {6, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::ManualClock clock;
        auto q = out::ConnOut::create(1, clock);
        Sub sub(q, 7, 11, 0);
        sub.state = c.state;
        sub.wait_offset = c.wait;
        sub.pos = {9, 9};
        EXPECT_EQ(sub.pick_up_seeded(c.tape), c.snapshot);
        EXPECT_EQ(sub.state, c.state_after);
        EXPECT_EQ(sub.pos, c.pos_after);
        EXPECT_TRUE(sent(*q).empty());
    }
}

TEST(SubPickUp, AWatcherPlacedAtTheEndWaitsForNewOutput) {
    base::ManualClock clock;
    auto q = out::ConnOut::create(1, clock);
    Sub sub(q, 7, 11, 0);
    sub.state = State::Waiting;
    sub.wait_offset = 10;
    FakeTape tape;
    tape.data(0, 10);
    ASSERT_FALSE(sub.pick_up_seeded(tape));
    EXPECT_FALSE(sub.pump(tape, std::nullopt));
    EXPECT_TRUE(sent(*q).empty());
    tape.data(10, 5, 1);
    EXPECT_FALSE(sub.pump(tape, std::nullopt));
    EXPECT_EQ(sent(*q), std::vector<std::string>{"DATA 10+5 f1 a0"});
}

TEST(TapeView, OffsetOfAPlace) {
    FakeTape tape;
    tape.from(4, 100).data(100, 10).mark(Kind::Checksum, 110).data(110, 5);
    EXPECT_EQ(tape.offset_of({3, 2}), 100u) << "before the front";
    EXPECT_EQ(tape.offset_of({4, 2}), 102u);
    EXPECT_EQ(tape.offset_of({5, 0}), 110u);
    EXPECT_EQ(tape.offset_of({7, 3}), 115u) << "past the back, skip not added";
}

}  // namespace
}  // namespace brisel_mux::serve::sub
