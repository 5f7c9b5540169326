#include "brisel_mux/serve/sub.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace brisel_mux::serve::sub {
namespace {

namespace mw = mux_proto::mw;
using base::Bytes;

// A tape laid out by hand: its first entry numbered `first` at stream
// offset `start`, then data and marks one after the other.
class Build {
public:
    Build& from(uint64_t first, uint64_t start) {
        first_ = first;
        start_ = start;
        return *this;
    }
    Build& data(uint64_t length, uint8_t flags = 0, uint64_t input_ack = 0) {
        ops_.push_back(Op{std::nullopt, length, flags, input_ack});
        return *this;
    }
    Build& resize() {
        ops_.push_back(Op{tape::ResizeMark{3, 80, 24}, 0, 0, 0});
        return *this;
    }
    Build& checksum() {
        ops_.push_back(Op{tape::ChecksumMark{0xabc}, 0, 0, 0});
        return *this;
    }

    tape::Tape make() const {
        tape::Tape t;
        for (uint64_t i = 0; i < first_; ++i) t.push_mark(tape::ChecksumMark{});
        t.reset(start_);
        for (const auto& op : ops_) {
            if (op.mark) {
                t.push_mark(*op.mark);
            } else {
                t.push_data(t.end(), op.input_ack, op.flags, Bytes(op.length, 'x'));
            }
        }
        return t;
    }

private:
    struct Op {
        std::optional<tape::Mark> mark;
        uint64_t length;
        uint8_t flags;
        uint64_t input_ack;
    };
    uint64_t first_ = 0;
    uint64_t start_ = 0;
    std::vector<Op> ops_;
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
    Build tape;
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
         Build().data(40000, 1, 9),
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
         Build().data(20000, 1),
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
         Build().data(10),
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
         Build().data(100, 1).resize().checksum().data(50),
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
         Build().from(5, 1000).data(10),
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
         Build().from(5, 1000).data(10),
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
         Build().data(MiB + 1),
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
         Build().data(MiB + 16384),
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
         Build().data(10),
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
         Build().data(10),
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
         Build().data(10),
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
         Build().data(10, 1),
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
         Build().data(10, 1),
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
         Build().data(10, 1),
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
        EXPECT_EQ(sub.pump(c.tape.make(), c.exit), c.snapshot);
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
    const tape::Tape tape = Build().data(300000, 1).make();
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
    Build tape;
    State state;
    uint64_t wait;
    bool snapshot;
    State state_after;
    Position pos_after;
};

TEST(SubPickUp, PlacesAWaitingWatcher) {
    const SeedCase cases[] = {
        {"not waiting", Build().data(10), State::Paused, 5, false, State::Paused, {9, 9}},
        {"the tape has not reached the offset",
         Build().data(10),
         State::Waiting,
         11,
         false,
         State::Waiting,
         {9, 9}},
        {"the offset left the tape",
         Build().from(4, 100).data(10),
         State::Waiting,
         99,
         true,
         State::NeedsSnapshot,
         {9, 9}},
        {"inside a data entry",
         Build().data(10).data(10),
         State::Waiting,
         13,
         false,
         State::Streaming,
         {1, 3}},
        {"at the tape's end",
         Build().data(10),
         State::Waiting,
         10,
         false,
         State::Streaming,
         {1, 0}},
        {"on a mark at the offset",
         Build().data(100).resize(),
         State::Waiting,
         100,
         false,
         State::Streaming,
         {1, 0}},
        {"an empty tape at the offset",
         Build().from(6, 50),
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
        EXPECT_EQ(sub.pick_up_seeded(c.tape.make()), c.snapshot);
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
    tape::Tape tape = Build().data(10).make();
    ASSERT_FALSE(sub.pick_up_seeded(tape));
    EXPECT_FALSE(sub.pump(tape, std::nullopt));
    EXPECT_TRUE(sent(*q).empty());
    tape.push_data(10, 0, 1, Bytes(5, 'x'));
    EXPECT_FALSE(sub.pump(tape, std::nullopt));
    EXPECT_EQ(sent(*q), std::vector<std::string>{"DATA 10+5 f1 a0"});
}

}  // namespace
}  // namespace brisel_mux::serve::sub
