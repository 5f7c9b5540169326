// Freezing, describing and adopting panes: real programs on pseudo-terminals.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <future>

#include <gtest/gtest.h>

#include "brisel_mux/keeper/handoff/transport.hpp"
#include "brisel_mux/keeper/pane/pane.hpp"
#include "mux_proto/kh_conversation.hpp"
#include "pane/pane_harness.hpp"
#include "test_support/process.hpp"

namespace {

using namespace keeper_test;
using namespace std::chrono_literals;
namespace kh = mux_proto::kh;
namespace handoff = brisel_mux::keeper::handoff;
namespace outbox = brisel_mux::keeper::outbox;
using brisel_mux::keeper::Receiver;
using brisel_mux::keeper::pane::Pane;
using brisel_mux::os::Fd;

std::shared_ptr<Pane> pane_of(PaneHarness& h, uint64_t id) {
    std::shared_ptr<Pane> pane;
    eventually([&] { return (pane = h.keeper().find(id)) != nullptr; });
    return pane;
}

std::vector<kp::Exited> exits(const std::vector<kp::Record>& records) {
    std::vector<kp::Exited> out;
    for (const auto& r : records) {
        if (const auto* e = r.get<kp::Exited>()) out.push_back(*e);
    }
    return out;
}

// A keeper whose panes keep time on `clock`.
records::Config on_clock(base::ManualClock& clock) {
    records::Config config;
    config.clock = &clock;
    config.start.clock = &clock;
    return config;
}

// Runs `work` on a thread of its own; the test moves a clock meanwhile.
template <class F>
auto on_thread(F work) {
    return std::async(std::launch::async, std::move(work));
}

// A brain attached to an outbox of its own, read straight from its queue.
struct QueueBrain {
    std::shared_ptr<outbox::Outbox> box = std::make_shared<outbox::Outbox>();
    std::unique_ptr<FakeBrain> peer;
    std::optional<Receiver<outbox::Queued>> queue;
    std::vector<kp::Record> got;

    QueueBrain() {
        auto [p, conn] = FakeBrain::connect();
        peer = std::move(p);
        auto [slot, rx] = outbox::make_slot(1, kp::HIGHEST_VERSION, conn);
        queue.emplace(std::move(rx));
        EXPECT_FALSE(box->attach(std::move(slot)));
    }
    bool wait_for(const std::function<bool(const std::vector<kp::Record>&)>& done) {
        return eventually([&] {
            while (auto q = queue->try_recv()) got.push_back(std::move(q->record));
            return done(got);
        });
    }
};

// The pane's record and descriptors as the successor reads them off the
// hand-off connection.
handoff::Received hand_off(Pane& pane) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    handoff::KhLink old_keeper(std::make_shared<brisel_mux::os::pipe::PipeConn>(
        std::move(*brisel_mux::os::pipe::PipeConn::adopt(Fd(fds[0])))));
    handoff::KhLink successor(std::make_shared<brisel_mux::os::pipe::PipeConn>(
        std::move(*brisel_mux::os::pipe::PipeConn::adopt(Fd(fds[1])))));
    handoff::FdBatch batch;
    const auto record = pane.handoff_record(batch);
    auto sent = on_thread([&] { return old_keeper.write_record(record, batch.fds()); });
    auto got = successor.read_record();
    EXPECT_TRUE(sent.get());
    EXPECT_TRUE(got && *got);
    return std::move(**got);
}

// What a pane's live output to one brain adds up to, checked to run on from
// offset `from` without a gap or an overlap.
std::string contiguous(const std::vector<kp::Record>& records, uint64_t pane, uint64_t from) {
    std::string out;
    for (const auto& r : records) {
        const auto* o = r.get<kp::Output>();
        if (o == nullptr || o->pane != pane || (o->flags & kp::OUTPUT_REPLAYED) != 0) continue;
        EXPECT_EQ(o->offset, from + out.size());
        out.append(o->bytes.begin(), o->bytes.end());
    }
    return out;
}

// A program that prints numbered lines until it is told to quit, and says
// what it was told. Each line is one write, so lines never mix.
const std::string CHATTY =
    "stty -echo; (i=0; while :; do echo n-$i; i=$((i+1)); sleep 0.005; done) & "
    "while read x; do echo got-$x; [ \"$x\" = quit ] && { kill $!; exit 5; }; done";

TEST(PaneHandoff, AFrozenPaneMovesToAnotherKeeperWithoutLosingAByte) {
    PaneHarness h;
    h.send(shell(1, CHATTY));
    ASSERT_TRUE(h.wait_output(1, "n-20\r\n"));
    h.send(kp::Input{1, 1, 1, bytes("hello\n")});
    ASSERT_TRUE(h.wait_output(1, "got-hello\r\n"));
    auto old = pane_of(h, 1);
    auto frozen = old->freeze();
    ASSERT_TRUE(frozen) << frozen.error();
    EXPECT_FALSE(*frozen);

    auto got = hand_off(*old);
    const auto* record = got.record.get<kh::Pane>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->inputs, (std::vector<kh::InputMark>{{1, 1}}));
    EXPECT_EQ(record->in_offset, 6u);
    const std::string before(record->ring.begin(), record->ring.end());

    QueueBrain brain;
    auto adopted = Pane::adopt(*record, got, brain.box);
    ASSERT_TRUE(adopted) << adopted.error();
    auto pane = *adopted;
    {
        auto s = pane->core().state();
        pane->core().go_live(s, 1);
    }
    pane->begin();
    // A brain that resends what was typed before the hand-off is only
    // answered; what is new is typed.
    pane->input(1, 1, bytes("hello\n"));
    ASSERT_TRUE(brain.wait_for([](const auto& r) {
        return std::any_of(r.begin(), r.end(),
                           [](const kp::Record& x) { return x.get<kp::InputAck>(); });
    }));
    pane->input(1, 2, bytes("quit\n"));
    ASSERT_TRUE(brain.wait_for([](const auto& r) { return !exits(r).empty(); }));

    const auto after = contiguous(brain.got, 1, before.size());
    const auto exited = exits(brain.got).front();
    EXPECT_EQ(exited.status, (kp::ExitStatus{5, kp::ExitStatus::EXITED}));
    EXPECT_EQ(exited.at_offset, before.size() + after.size());
    EXPECT_EQ(pane->in_offset(), 11u);
    // The old keeper's brain saw exactly what the ring held at the freeze.
    EXPECT_EQ(contiguous(h.received(), 1, 0), before);

    // Every line once and in order, the input once.
    const std::string all = before + after;
    size_t at = 0;
    int next = 0, hellos = 0, quits = 0;
    for (size_t end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const auto line = all.substr(at, end - at);
        if (line == "got-hello") {
            ++hellos;
        } else if (line == "got-quit") {
            ++quits;
        } else {
            EXPECT_EQ(line, "n-" + std::to_string(next++));
        }
    }
    EXPECT_EQ(at, all.size());
    EXPECT_EQ(hellos, 1);
    EXPECT_EQ(quits, 1);
    EXPECT_GT(next, 20);
    std::vector<uint64_t> acked;
    for (const auto& r : brain.got) {
        if (const auto* a = r.get<kp::InputAck>()) acked.push_back(a->input_seq);
    }
    EXPECT_EQ(acked, (std::vector<uint64_t>{1, 2}));

    // The old keeper's pane, left alone, winds down once thawed.
    old->thaw();
    ASSERT_TRUE(eventually([&] { return old->core().is_finished(); }));
}

TEST(PaneHandoff, FreezeTypesWhatWasQueuedThenHoldsThePaneStillUntilThawed) {
    PaneHarness h;
    h.send(shell(2, CHATTY));
    ASSERT_TRUE(h.wait_output(2, "n-3\r\n"));
    auto pane = pane_of(h, 2);
    for (uint64_t seq = 1; seq <= 3; ++seq) pane->input(1, seq, bytes("abc\n"));
    auto frozen = pane->freeze();
    ASSERT_TRUE(frozen) << frozen.error();
    EXPECT_FALSE(*frozen);
    EXPECT_EQ(pane->in_offset(), 12u);
    EXPECT_FALSE(pane->reading());

    pane->input(1, 4, bytes("later\n"));
    const uint64_t end = pane->core().state()->ring.end();
    // Nothing is typed or read while frozen: this checks that nothing
    // happens within a time, so it waits that time.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pane->core().state()->ring.end(), end);
    EXPECT_EQ(pane->in_offset(), 12u);

    pane->thaw();
    EXPECT_TRUE(pane->reading());
    ASSERT_TRUE(h.wait_output(2, "got-later\r\n"));
    EXPECT_EQ(pane->in_offset(), 18u);
    EXPECT_GT(pane->core().state()->ring.end(), end);
}

TEST(PaneHandoff, APaneWhoseProgramDoesNotReadIsRefusedAfterTwoSeconds) {
    base::ManualClock clock;
    PaneHarness h(on_clock(clock));
    // Raw, so what it does not read piles up instead of being dropped.
    h.send(shell(3, "stty raw -echo; echo ready; exec sleep 60"));
    ASSERT_TRUE(h.wait_output(3, "ready"));
    auto pane = pane_of(h, 3);
    // More than the terminal takes in while nobody reads.
    pane->input(1, 1, base::Bytes(1 << 20, 'x'));
    auto freeze = on_thread([&] { return pane->freeze(); });
    // The clock moves a step at a time until the refusal comes. The freeze
    // reads its start from the clock before or after the first step: the
    // refusal may come only once the clock has moved two seconds or more.
    auto moved = 0ms;
    ASSERT_TRUE(eventually([&] {
        clock.advance(100ms);
        moved += 100ms;
        return freeze.wait_for(5ms) == std::future_status::ready;
    }));
    EXPECT_GE(moved, 2000ms);
    auto refused = freeze.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "pane 3's input did not drain within 2 s: its program is not reading it");
    pane->thaw();
}

TEST(PaneHandoff, APaneBeingClosedIsRefused) {
    PaneHarness h;
    h.send(shell(8, "trap '' HUP; echo ready; while :; do sleep 1; done"));
    ASSERT_TRUE(h.wait_output(8, "ready\r\n"));
    auto pane = pane_of(h, 8);
    h.send(kp::Close{8, 60000});
    ASSERT_TRUE(eventually([&] { return !pane->console_open(); }));
    auto refused = pane->freeze();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "pane 8 is being closed; try again once it has gone");
    // Refused, it stays frozen until thawed.
    pane->thaw();
}

TEST(PaneHandoff, AProgramEndingDuringAFreezeIsWaitedForUntilItsExitIsRecorded) {
    base::ManualClock clock;
    PaneHarness h(on_clock(clock));
    // What the program leaves behind keeps the output open, so its exit is
    // recorded only when the waiter gives up on the output.
    h.send(shell(4, "trap '' HUP; sleep 60 & echo left $!; exit 4"));
    ASSERT_TRUE(h.wait_output(4, "\r\n"));
    const auto out = h.output(4);
    const pid_t left = std::stoi(out.substr(out.find(' ') + 1));
    auto pane = pane_of(h, 4);
    // The waiter has seen the end and closed the console.
    ASSERT_TRUE(eventually([&] { return !pane->console_open(); }));
    auto freeze = on_thread([&] { return pane->freeze(); });
    EXPECT_EQ(freeze.wait_for(100ms), std::future_status::timeout);
    clock.advance(5500ms);
    ASSERT_EQ(freeze.wait_for(20s), std::future_status::ready);
    ::kill(left, SIGKILL);
    auto ended = freeze.get();
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_TRUE(*ended);
    EXPECT_EQ(pane->core().state()->exited, (kp::ExitStatus{4, kp::ExitStatus::EXITED}));
}

TEST(PaneHandoff, AProgramEndingWhileFrozenIsReportedOnlyAfterTheThaw) {
    PaneHarness h;
    h.send(shell(5, "stty -echo; echo ready; exec sleep 60"));
    ASSERT_TRUE(h.wait_output(5, "ready\r\n"));
    auto pane = pane_of(h, 5);
    auto frozen = pane->freeze();
    ASSERT_TRUE(frozen) << frozen.error();
    ASSERT_FALSE(*frozen);
    const pid_t shepherd = shepherd_of(pane->pid());
    ASSERT_GT(shepherd, 1);
    ASSERT_EQ(::kill(static_cast<pid_t>(pane->pid()), SIGKILL), 0);
    // The shepherd reports the end and leaves: the report waits in its pipe.
    ASSERT_TRUE(test_support::wait_gone(shepherd));
    // This checks that the waiter, with the report at hand, reports nothing
    // within a time while the pane is frozen, so it waits that time.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(exits(h.received()).empty());
    EXPECT_FALSE(pane->core().is_finished());

    pane->thaw();
    auto exited = h.wait_exit(5);
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->status, (kp::ExitStatus{128 + SIGKILL, kp::ExitStatus::EXITED}));
}

TEST(PaneHandoff, AnEndedPaneTravelsWithoutItsConsoleAndIsAdoptedAsEnded) {
    PaneHarness h;
    h.send(shell(6, "echo hi; exit 3"));
    ASSERT_TRUE(h.wait_exit(6));
    auto pane = pane_of(h, 6);
    auto frozen = pane->freeze();
    ASSERT_TRUE(frozen) << frozen.error();
    EXPECT_TRUE(*frozen);

    handoff::FdBatch batch;
    const auto record = pane->handoff_record(batch);
    EXPECT_EQ(record.pane_id, 6u);
    EXPECT_EQ(record.pid, pane->pid());
    EXPECT_EQ(record.argv, (std::vector<std::string>{"/bin/sh", "-c", "echo hi; exit 3"}));
    EXPECT_EQ(record.exited, (kp::ExitStatus{3, kp::ExitStatus::EXITED}));
    EXPECT_EQ(record.console, Pane::console_id());
    EXPECT_EQ(std::string(record.ring.begin(), record.ring.end()), "hi\r\n");
    EXPECT_EQ(record.cols, 80u);
    EXPECT_EQ(record.rows, 24u);
    EXPECT_EQ(record.h_signal, 0u);
    EXPECT_EQ(record.h_pty_reference, 0u);
    EXPECT_EQ(record.h_con_pty_process, 0u);
    EXPECT_NE(record.in_w, 0u);
    EXPECT_EQ(record.out_r, record.in_w);
    EXPECT_NE(record.process, 0u);
    EXPECT_EQ(record.job, record.process);
    EXPECT_EQ(batch.fds().size(), 2u);

    auto got = hand_off(*pane);
    auto box = std::make_shared<outbox::Outbox>();
    auto adopted = Pane::adopt(*got.record.get<kh::Pane>(), got, box);
    ASSERT_TRUE(adopted) << adopted.error();
    (*adopted)->begin();
    EXPECT_TRUE((*adopted)->core().is_finished());
    EXPECT_FALSE((*adopted)->reading());
    EXPECT_EQ((*adopted)->core().state()->ring.end(), 4u);
    // Handed on again, it still names its program.
    handoff::FdBatch again;
    EXPECT_NE((*adopted)->handoff_record(again).process, 0u);
}

TEST(PaneHandoff, APaneThatCannotBeAdoptedSaysWhy) {
    auto open_null = [] { return Fd(::open("/dev/null", O_RDWR | O_CLOEXEC)); };
    kh::Pane live;
    live.pane_id = 7;
    live.pid = 1;
    live.console = Pane::console_id();
    live.in_w = live.out_r = live.h_pty_reference = 1;
    live.process = live.job = 2;
    live.h_signal = 3;
    live.h_con_pty_process = 4;

    auto no_job = live;
    no_job.job = 0;
    auto no_signal = live;
    no_signal.h_signal = 0;
    auto other_console = live;
    other_console.console = kh::ConsoleId{kh::ConsoleId::BUNDLED, std::string(64, 'a')};
    auto beyond = live;
    beyond.h_con_pty_process = 9;
    struct Case {
        kh::Pane record;
        std::string words;
    } cases[] = {
        {no_job, "no job came"},
        {no_signal, std::string(kh::PTY_HANDLES_MISSING)},
        {other_console, "made by ConPTY"},
        {beyond, std::string(kh::PTY_HANDLES_MISSING)},
        // The "terminal" that came is /dev/null.
        {live, "cannot rebuild its pseudoconsole: "},
    };
    for (const auto& c : cases) {
        handoff::Received got{kh::Record(c.record), {}};
        for (int i = 0; i < 4; ++i) got.fds.push_back(open_null());
        auto adopted = Pane::adopt(c.record, got, std::make_shared<outbox::Outbox>());
        ASSERT_FALSE(adopted) << c.words;
        EXPECT_EQ(adopted.error().rfind(c.words, 0), 0u) << adopted.error();
    }
}

}  // namespace
