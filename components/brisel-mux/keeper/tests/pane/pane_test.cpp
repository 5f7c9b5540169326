// Panes end to end: real programs on pseudo-terminals, a fake brain.
#include <csignal>

#include <gtest/gtest.h>

#include "os/envset.hpp"
#include "os/process.hpp"
#include "pane/pane_harness.hpp"
#include "test_support/process.hpp"

namespace {

using namespace keeper_test;
using brisel_mux::keeper::ring::DEFAULT_CAPACITY;

using keeper_test::outputs;

template <class T>
std::vector<T> all_of(const std::vector<kp::Record>& records) {
    std::vector<T> out;
    for (const auto& r : records) {
        if (const auto* x = r.get<T>()) out.push_back(*x);
    }
    return out;
}

TEST(KeeperPane, OutputFromOffsetZeroThenExitedAtItsEnd) {
    PaneHarness h;
    h.send(shell(1, "echo hi; exit 3"));
    auto exited = h.wait_exit(1);
    ASSERT_TRUE(exited);
    const auto chunks = outputs(h.received(), 1, false);
    ASSERT_FALSE(chunks.empty());
    uint64_t next = 0;
    for (const auto& o : chunks) {
        EXPECT_EQ(o.offset, next);
        next += o.bytes.size();
    }
    EXPECT_EQ(h.output(1), "hi\r\n");
    EXPECT_EQ(exited->status, (kp::ExitStatus{3, kp::ExitStatus::EXITED}));
    EXPECT_EQ(exited->at_offset, next);
    EXPECT_TRUE(h.keeper().find(1)->core().is_finished());
}

TEST(KeeperPane, TheProgramSeesTheContractEnvironmentAndItsFolder) {
    struct Case {
        std::string cwd;
        brisel_mux::os::envset::List carried;
        std::string folder;
    } cases[] = {
        {"/", {{u"CARRIED", u"yes"}}, "/"},
        // With no folder asked for, the program starts at home.
        {"", {{u"CARRIED", u"yes"}, {u"HOME", u"/tmp"}}, "/tmp"},
    };
    for (const auto& c : cases) {
        PaneHarness h;
        auto spawn = shell(4, "echo \"$BRISEL_PANE $TERM $CARRIED\"; pwd");
        spawn.cwd = c.cwd;
        spawn.env_block = brisel_mux::os::envset::utf8_block_bytes(c.carried);
        h.send(spawn);
        ASSERT_TRUE(h.wait_exit(4));
        EXPECT_EQ(h.output(4), "test/4 xterm-256color yes\r\n" + c.folder + "\r\n");
    }
}

TEST(KeeperPane, AStartThatFailsReportsItsCodeAndLeavesNoPane) {
    auto inbox = spawn_of(1, {"/bin/true"});
    inbox.console = kp::Console::Inbox;
    auto bad_env = spawn_of(1, {"/bin/true"});
    bad_env.env_block = base::Bytes(7, 'x');
    struct Case {
        kp::Spawn spawn;
        uint32_t code;
        std::string words;
    } cases[] = {
        {spawn_of(1, {"no-such-program-brisel"}), 2, "not found on PATH"},
        {spawn_of(1, {"/no/such/program"}), 2, "No such file or directory"},
        {spawn_of(1, {}), 160, "its argv is empty"},
        {inbox, 5, "unavailable on this system"},
        {bad_env, 10, "does not end with a NUL"},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        PaneHarness h;
        h.send(c.spawn);
        auto exited = h.wait_exit(1);
        ASSERT_TRUE(exited) << c.words;
        EXPECT_EQ(exited->status, (kp::ExitStatus{c.code, kp::ExitStatus::NOT_STARTED})) << c.words;
        EXPECT_EQ(exited->at_offset, 0u);
        EXPECT_TRUE(log.contains("pane 1 not started: ")) << c.words;
        EXPECT_TRUE(log.contains(c.words)) << c.words;
        EXPECT_EQ(h.keeper().find(1), nullptr);
    }
}

TEST(KeeperPane, InputIsTypedOncePerClientAndSequenceAndAcknowledgedInOrder) {
    PaneHarness h;
    h.send(shell(2, "stty -echo; echo ready; exec cat"));
    ASSERT_TRUE(h.wait_output(2, "ready\r\n"));
    h.send(kp::Input{2, 1, 1, bytes("a\n")});
    h.send(kp::Input{2, 1, 1, bytes("a\n")});
    h.send(kp::Input{2, 2, 1, bytes("b\n")});
    h.send(kp::Input{2, 1, 2, bytes("c\n")});
    ASSERT_TRUE(h.wait_output(2, "c\r\n"));
    ASSERT_TRUE(h.wait_for([](const auto& r) { return all_of<kp::InputAck>(r).size() == 4; }));
    const std::vector<kp::InputAck> expected = {
        {2, 1, 1, 2}, {2, 1, 1, 2}, {2, 2, 1, 4}, {2, 1, 2, 6}};
    EXPECT_EQ(all_of<kp::InputAck>(h.received()), expected);
    EXPECT_EQ(h.output(2), "ready\r\na\r\nb\r\nc\r\n");
    EXPECT_EQ(h.keeper().find(2)->in_offset(), 6u);
    EXPECT_TRUE(h.keeper().find(2)->first_key_us());
}

TEST(KeeperPane, ResizeReachesTheProgramAtTheOffsetItHappened) {
    PaneHarness h;
    h.send(shell(3, "stty -echo; stty size; read x; stty size"));
    ASSERT_TRUE(h.wait_output(3, "24 80\r\n"));
    h.send(kp::Resize{3, 7, 100, 30});
    ASSERT_TRUE(h.wait_for([](const auto& r) { return !all_of<kp::Resized>(r).empty(); }));
    const auto resized = all_of<kp::Resized>(h.received()).front();
    EXPECT_EQ(resized, (kp::Resized{3, 7, 7, kp::Size{100, 30}}));
    h.send(kp::Input{3, 1, 1, bytes("\n")});
    ASSERT_TRUE(h.wait_output(3, "30 100\r\n"));
    ASSERT_TRUE(h.wait_exit(3));
}

TEST(KeeperPane, AnInterruptReachesTheProgram) {
    PaneHarness h;
    h.send(shell(5,
                 "trap 'echo interrupted; exit 7' INT; stty -echo; echo ready; read x; "
                 "echo got $x; while :; do sleep 1; done"));
    ASSERT_TRUE(h.wait_output(5, "ready\r\n"));
    h.send(kp::Input{5, 1, 1, bytes("first\n")});
    ASSERT_TRUE(h.wait_output(5, "got first\r\n"));
    h.send(kp::Signal{5, kp::Sig::Int, kp::Target::Leader});
    auto exited = h.wait_exit(5);
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->status.code, 7u);
    EXPECT_NE(h.output(5).find("interrupted"), std::string::npos);
    EXPECT_EQ(h.keeper().find(5)->in_offset(), 7u);
}

TEST(KeeperPane, OtherSignalsEndTheProgramWithCodeOne) {
    for (auto target : {kp::Target::Leader, kp::Target::Tree}) {
        PaneHarness h;
        h.send(shell(6, "trap '' HUP TERM; echo ready; while :; do sleep 1; done"));
        ASSERT_TRUE(h.wait_output(6, "ready\r\n"));
        h.send(kp::Signal{6, kp::Sig::Term, target});
        auto exited = h.wait_exit(6);
        ASSERT_TRUE(exited);
        EXPECT_EQ(exited->status, (kp::ExitStatus{1, kp::ExitStatus::EXITED}));
    }
}

TEST(KeeperPane, CloseWithNoGraceEndsTheJobThenASecondCloseForgetsThePane) {
    CapturedLog log;
    PaneHarness h;
    // The program ignores the hang-up of its closing terminal.
    h.send(shell(8, "trap '' HUP; echo ready; while :; do sleep 1; done"));
    ASSERT_TRUE(h.wait_output(8, "ready\r\n"));
    h.send(kp::Close{8, 0});
    auto exited = h.wait_exit(8);
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->status.code, 1u);
    EXPECT_TRUE(log.contains("pane 8: still running after 0 ms; ending its job"));
    EXPECT_NE(h.keeper().find(8), nullptr);
    h.send(kp::Close{8, 0});
    h.send(kp::Input{8, 1, 1, bytes("x")});
    h.send(kp::Ping{42});
    ASSERT_TRUE(h.wait_for([](const auto& r) { return !all_of<kp::Pong>(r).empty(); }));
    EXPECT_EQ(h.keeper().find(8), nullptr);
    EXPECT_TRUE(log.contains("pane 8 forgotten"));
    EXPECT_TRUE(log.contains("no pane 8; a record for it is dropped"));
}

TEST(KeeperPane, CloseOfAProgramThatHangsUpNeedsNoForce) {
    CapturedLog log;
    PaneHarness h;
    h.send(spawn_of(9, {"/bin/cat"}));
    ASSERT_TRUE(eventually([&] { return h.keeper().find(9) != nullptr; }));
    h.send(kp::Close{9, 10000});
    ASSERT_TRUE(h.wait_exit(9));
    EXPECT_FALSE(log.contains("still running"));
}

TEST(KeeperPane, FetchReplaysTheRingExactly) {
    PaneHarness h;
    h.send(shell(10, "i=0; while [ $i -lt 2000 ]; do echo line-$i; i=$((i+1)); done"));
    auto exited = h.wait_exit(10);
    ASSERT_TRUE(exited);
    const std::string live = h.output(10);
    ASSERT_EQ(live.size(), exited->at_offset);
    const uint64_t from = 1000;
    h.send(kp::Fetch{10, from});
    ASSERT_TRUE(h.wait_for([&](const auto& r) {
        uint64_t n = 0;
        for (const auto& o : outputs(r, 10, true)) n += o.bytes.size();
        return n == live.size() - from;
    }));
    const auto records = h.received();
    const auto checkpoints = all_of<kp::Checkpoint>(records);
    ASSERT_EQ(checkpoints.size(), 1u);
    EXPECT_EQ(checkpoints[0], (kp::Checkpoint{10, 0, {}, 0}));
    std::string replay;
    uint64_t next = from;
    for (const auto& o : outputs(records, 10, true)) {
        EXPECT_EQ(o.offset, next);
        EXPECT_LE(o.bytes.size(), kp::MAX_CHUNK);
        next += o.bytes.size();
        replay.append(o.bytes.begin(), o.bytes.end());
    }
    EXPECT_EQ(replay, live.substr(from));
}

TEST(KeeperPane, WithNoBrainAFloodingProgramWaitsAtTheRingsLimitAndLosesNothing) {
    constexpr uint64_t TOTAL = DEFAULT_CAPACITY + 900000;
    constexpr uint64_t READY = 7;  // "ready\r\n"
    PaneHarness h;
    h.send(shell(11, "stty -echo; echo ready; read x; exec head -c " + std::to_string(TOTAL) +
                         " /dev/zero"));
    ASSERT_TRUE(h.wait_output(11, "ready\r\n"));
    h.hang_up();
    EXPECT_EQ(h.loop_result(), std::nullopt);
    // No brain takes the output now; the keeper still types what it is given.
    EXPECT_EQ(h.keeper().handle(1, kp::Input{11, 1, 1, bytes("go\n")}), std::nullopt);
    auto pane = h.keeper().find(11);
    // The reader stops at the ring's limit and the program waits on it.
    ASSERT_TRUE(eventually([&] {
        const uint64_t end = pane->core().state()->ring.end();
        return end == DEFAULT_CAPACITY && pane->core().waits_for_room() > 0;
    }));
    EXPECT_EQ(pane->core().state()->ring.start(), 0u);
    EXPECT_FALSE(pane->core().is_finished());
    // A parked checkpoint makes room; the rest arrives, every byte counted.
    ASSERT_TRUE(pane->core().park(DEFAULT_CAPACITY, bytes("cp"), true));
    ASSERT_TRUE(eventually([&] { return pane->core().is_finished(); }));
    auto s = pane->core().state();
    EXPECT_EQ(s->ring.end(), READY + TOTAL);
    EXPECT_EQ(s->ring.start(), DEFAULT_CAPACITY);
    EXPECT_EQ(s->exited, (kp::ExitStatus{0, kp::ExitStatus::EXITED}));
}

TEST(KeeperPane, RecordsForAStartingPaneAreCarriedOutAfterItInOrder) {
    HeldStarts starts;
    records::Config config;
    starts.install(config);
    CapturedLog log;
    PaneHarness h(std::move(config));
    h.send(shell(12, "stty -echo; exec cat"));
    h.send(kp::Input{12, 1, 1, bytes("one\n")});
    h.send(kp::Spawn(shell(12, "true")));
    h.send(kp::Input{12, 1, 2, bytes("two\n")});
    h.send(kp::Ping{1});
    ASSERT_TRUE(h.wait_for([](const auto& r) { return !all_of<kp::Pong>(r).empty(); }));
    EXPECT_TRUE(log.contains("pane 12 already exists; a second Spawn for it is dropped"));
    EXPECT_TRUE(all_of<kp::InputAck>(h.received()).empty());
    starts.release();
    EXPECT_TRUE(h.keeper().wait_for_starts(std::chrono::seconds(20)));
    h.send(kp::Input{12, 1, 3, bytes("three\n")});
    ASSERT_TRUE(h.wait_output(12, "three\r\n"));
    // The program may answer before its key's acknowledgement is sent.
    ASSERT_TRUE(h.wait_for([](const auto& r) { return all_of<kp::InputAck>(r).size() >= 3; }));
    // Typed before the program turned echo off, so possibly echoed too.
    const auto out = h.output(12);
    EXPECT_LT(out.find("one"), out.find("two"));
    EXPECT_LT(out.find("two"), out.find("three"));
    std::vector<uint64_t> seqs;
    for (const auto& a : all_of<kp::InputAck>(h.received())) seqs.push_back(a.input_seq);
    EXPECT_EQ(seqs, (std::vector<uint64_t>{1, 2, 3}));
}

TEST(KeeperPane, AProgramThatLeavesTheTerminalOpenStillReportsItsExit) {
    base::ManualClock clock;
    records::Config config;
    config.clock = &clock;
    config.start.clock = &clock;
    CapturedLog log;
    PaneHarness h(std::move(config));
    h.send(shell(13, "trap '' HUP; sleep 60 & echo left $!; exit 4"));
    ASSERT_TRUE(h.wait_output(13, "\r\n"));
    const auto out = h.output(13);
    const pid_t left = std::stoi(out.substr(out.find(' ') + 1));
    // The output cannot end while the sleep holds the terminal: only the
    // waiter's limit, on the pane's clock, ends the reader.
    std::optional<kp::Exited> exited;
    ASSERT_TRUE(eventually([&] {
        clock.advance(std::chrono::seconds(1));
        for (const auto& e : all_of<kp::Exited>(h.received())) exited = e;
        return exited.has_value();
    }));
    ::kill(left, SIGKILL);
    EXPECT_EQ(exited->status.code, 4u);
    EXPECT_EQ(exited->at_offset, out.size());
    EXPECT_TRUE(log.contains("pane 13: output did not end after the console closed"));
}

TEST(KeeperPane, AProgramWhoseShepherdIsKilledIsStillWaitedFor) {
    PaneHarness h;
    h.send(shell(14, "echo ready; exec sleep 60"));
    ASSERT_TRUE(h.wait_output(14, "ready\r\n"));
    const auto pid = static_cast<pid_t>(h.keeper().find(14)->pid());
    const pid_t shepherd = shepherd_of(pid);
    ASSERT_GT(shepherd, 1);
    ASSERT_EQ(::kill(shepherd, SIGKILL), 0);
    ASSERT_TRUE(test_support::wait_gone(shepherd));
    // The keeper sees the shepherd's reports end at once; this checks that
    // no exit is reported for it within a time, so it waits that time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(all_of<kp::Exited>(h.received()).empty());
    // Nobody is left to say how it ended.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    auto exited = h.wait_exit(14);
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->status.code, kp::ExitStatus::NO_OS_CODE);
}

}  // namespace
