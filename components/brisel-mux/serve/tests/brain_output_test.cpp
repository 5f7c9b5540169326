#include <gtest/gtest.h>

#include "brain_fixture.hpp"
#include "brisel_mux/serve/pane/waiter.hpp"

namespace brisel_mux::serve::brain::testing {
namespace {

base::Bytes bytes_of(std::string_view text) {
    return base::Bytes(text.begin(), text.end());
}

std::string tape_text(const tape::Tape& tape) {
    std::string out;
    for (uint64_t seq = tape.first_seq(); seq < tape.next_seq(); ++seq) {
        if (auto e = tape.at(seq); e && e->data()) {
            out.append(e->data()->bytes.begin(), e->data()->bytes.end());
        }
    }
    return out;
}

TEST_F(BrainTest, OutputForAnUnknownPaneIsDroppedSilently) {
    brain->pane_output(9, 0, 0, 0, bytes_of("hi"), false);
    EXPECT_TRUE(log->lines().empty());
}

// How one Output meets a pane whose tape ends at 100 and whose numbering
// starts at event 7.
TEST_F(BrainTest, OutputAgainstTheTape) {
    struct Case {
        std::string name;
        bool live;
        uint64_t offset;
        uint8_t flags;
        std::string text;
        uint64_t tape_start;  // after the output
        uint64_t tape_end;
        std::string held;  // the tape's bytes after the output
        uint64_t last_event;
        std::optional<std::string> failure;
        bool restart_line;
    };
    const std::vector<Case> cases = {
        {"at the end", true, 100, 0, "abc", 100, 103, "abc", 8, std::nullopt, false},
        {"not live", false, 100, 0, "abc", 100, 100, "", 8,
         "output came before the pane's tape was live", false},
        {"not live, not counted", false, 100, 2, "abc", 100, 100, "", 7, std::nullopt, false},
        {"after a hole", true, 120, 0, "xyz", 120, 123, "xyz", 8, "output came past the tape's end",
         true},
        {"a duplicate", true, 90, 0, "0123456789", 100, 100, "", 8, std::nullopt, false},
        {"a duplicate, not counted", true, 90, 2, "0123456789", 100, 100, "", 7, std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto case_log = std::make_shared<base::log::CaptureLogger>();
        base::log::ScopedLogger scoped_log(case_log);
        auto pane = live_pane(1, 100);
        {
            auto [lock, wire] = pane->lock_wire();
            wire.live = c.live;
            wire.numbering = pane::Tracked::begin(1, 1, 7, wire.tape.next_seq());
        }
        brain->pane_output(1, c.offset, 0, c.flags, bytes_of(c.text), false);
        auto [lock, wire] = pane->lock_wire();
        EXPECT_EQ(wire.tape.start(), c.tape_start);
        EXPECT_EQ(wire.tape.end(), c.tape_end);
        EXPECT_EQ(tape_text(wire.tape), c.held);
        EXPECT_EQ(wire.numbering->last_event, c.last_event);
        EXPECT_EQ(wire.numbering->failure, c.failure);
        EXPECT_EQ(case_log->contains("pane 1: output at 120 after the tape's end at 100; the tape "
                                     "starts again there"),
                  c.restart_line);
    }
}

TEST_F(BrainTest, AcceptedOutputMovesTheOutputEndAndWakesTheFirstWaiterOnce) {
    auto pane = live_pane(2);
    auto waiter = pane::Waiter::make(1);
    std::optional<pane::Failures> arrived;
    waiter->then([&](pane::Failures f) { arrived = std::move(f); });
    {
        auto [lock, wire] = pane->lock_wire();
        wire.first_output = pane::FirstOutput{"p2", waiter};
    }
    brain->pane_output(2, 0, 0, 0, bytes_of("hello"), false);
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(arrived->empty());
    EXPECT_EQ(pane->output_end.load(), 5u);
    EXPECT_GT(pane->last_output_ms.load(), 0u);
    {
        auto [lock, wire] = pane->lock_wire();
        EXPECT_FALSE(wire.first_output);
    }
    brain->pane_output(2, 5, 0, 0, bytes_of("!"), false);
    EXPECT_EQ(pane->output_end.load(), 6u);
    EXPECT_EQ(waiter->pending(), 0u);
}

TEST_F(BrainTest, ASizeFindsItsRequest) {
    struct Case {
        std::string name;
        uint32_t generation;
        std::optional<kp::Size> carried;
        uint64_t at;
        uint16_t cols, rows;
        size_t pending_left;
        std::optional<tape::ResizeMark> mark;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"the later of two", 6, std::nullopt, 0, 120, 40, 0, tape::ResizeMark{16, 120, 40}, ""},
        {"the earlier of two", 5, std::nullopt, 0, 100, 30, 1, tape::ResizeMark{15, 100, 30}, ""},
        {"never asked", 9, std::nullopt, 0, 80, 24, 2, std::nullopt,
         "pane 1: a size of generation 9 this brain did not ask for"},
        {"never asked, carried", 9, kp::Size{90, 20}, 0, 90, 20, 2, tape::ResizeMark{0, 90, 20},
         ""},
        {"away from the end", 6, std::nullopt, 100, 120, 40, 0, tape::ResizeMark{16, 120, 40},
         "pane 1: a size took effect at 100, the tape ends at 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pane = live_pane(1);
        {
            auto [lock, wire] = pane->lock_wire();
            wire.pending_resizes.push_back(pane::SizeRequest{5, 15, 100, 30});
            wire.pending_resizes.push_back(pane::SizeRequest{6, 16, 120, 40});
            wire.numbering = pane::Tracked::begin(1, 1, 7, wire.tape.next_seq());
        }
        brain->on_resized(1, c.generation, c.at, c.carried, false);
        auto [lock, wire] = pane->lock_wire();
        EXPECT_EQ(wire.cols, c.cols);
        EXPECT_EQ(wire.rows, c.rows);
        EXPECT_EQ(wire.pending_resizes.size(), c.pending_left);
        if (c.mark) {
            ASSERT_EQ(wire.tape.entries(), 1u);
            auto entry = wire.tape.at(wire.tape.first_seq());
            EXPECT_EQ(std::get<tape::ResizeMark>(entry->payload), *c.mark);
        } else {
            EXPECT_TRUE(wire.tape.empty());
            EXPECT_EQ(wire.numbering->failure, "a size the brain could not place");
        }
        if (!c.line.empty()) EXPECT_TRUE(log->contains(c.line));
        if (c.at != 0) {
            EXPECT_EQ(wire.numbering->failure, "a size took effect away from the tape's end");
        }
    }
}

TEST_F(BrainTest, AProgramThatDidNotStartLeavesAtOnce) {
    auto pane = live_pane(4);
    auto waiter = pane::Waiter::make(1);
    pane::Failures failures;
    waiter->then([&](pane::Failures f) { failures = std::move(f); });
    {
        auto [lock, wire] = pane->lock_wire();
        wire.first_output = pane::FirstOutput{"p4", waiter};
    }
    std::vector<std::vector<uint64_t>> answers;
    brain->ask_keeper(4, kp::Question::Pids, [&](auto v) { answers.push_back(v); });
    brain->ask_keeper(4, kp::Question::FgPgid, [&](auto v) { answers.push_back(v); });

    brain->on_exited(4, 2, 2, 0, false);

    EXPECT_FALSE(brain->pane(4));
    EXPECT_TRUE(pane->exited.load());
    EXPECT_EQ(answers, (std::vector<std::vector<uint64_t>>{{}, {}}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, "the pane's program did not start (system error 2)");
    {
        auto [lock, wire] = pane->lock_wire();
        ASSERT_TRUE(wire.exit);
        EXPECT_EQ(wire.exit->how, 2);
    }
    // A program that did not start is not told to the session.
    EXPECT_TRUE(sink->of<kp::Close>().empty());
}

TEST_F(BrainTest, AnExitedProgramIsToldToTheSession) {
    auto pane = live_pane(4);
    brain->on_exited(4, 0, 0, 0, false);
    EXPECT_TRUE(pane->exited.load());
    EXPECT_FALSE(brain->pane(4));
    const auto closes = sink->of<kp::Close>();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].pane, 4u);
    EXPECT_EQ(closes[0].grace_ms, 0u);
}

TEST_F(BrainTest, KeeperEventsForUnknownPanesAreDropped) {
    brain->on_resized(9, 1, 0, kp::Size{1, 1}, false);
    brain->on_exited(9, 0, 0, 0, false);
    EXPECT_TRUE(sink->records().empty());
    EXPECT_TRUE(log->lines().empty());
}

}  // namespace
}  // namespace brisel_mux::serve::brain::testing
