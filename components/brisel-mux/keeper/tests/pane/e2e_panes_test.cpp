// Panes through the real keeper program: this test plays the brain over the
// keeper socket of `brisel-mux keep --any-brain --no-brain`.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "mux_proto/frame.hpp"
#include "pane/pane_harness.hpp"
#include "support/e2e_brain_side.hpp"

namespace brisel_mux::keeper {
namespace {

namespace kp = mux_proto::kp;
using e2e::Home;
using e2e::KeeperProcess;
using keeper_test::shell;
using namespace std::chrono_literals;

using KeeperPanes = e2e::KeeperTest;
using e2e::BrainSide;
using e2e::exited;
using e2e::joined;
using e2e::outputs;
using e2e::Records;

TEST_F(KeeperPanes, ASpawnedProgramsOutputAndExitReachTheBrain) {
    start("test-spawn");
    as_brain([&](const kp::Welcome& welcome, BrainSide& brain) {
        EXPECT_TRUE(welcome.panes.empty());
        brain.send(shell(1, "echo hi; exit 3"));
        ASSERT_TRUE(brain.wait_for([](const Records& r) { return exited(r, 1).has_value(); }))
            << keeper_->log();
        const Records records = brain.received();
        EXPECT_EQ(joined(outputs(records, 1, false), 0), "hi\r\n");
        const auto exit = exited(records, 1);
        EXPECT_EQ(exit->status, (kp::ExitStatus{3, kp::ExitStatus::EXITED}));
        EXPECT_EQ(exit->at_offset, 4u);
    });
}

TEST_F(KeeperPanes, TheNextBrainIsWelcomedWithTheRunningPaneAndTakesItOver) {
    start("test-rewelcome");
    const uint64_t PANE = 7;
    const kp::Spawn spawn = shell(PANE, "echo ready; read x; echo got-$x; exit 5");
    std::string live;
    as_brain([&](const kp::Welcome&, BrainSide& brain) {
        brain.send(spawn);
        ASSERT_TRUE(brain.wait_for([&](const Records& r) {
            return joined(outputs(r, PANE, false), 0) == "ready\r\n";
        })) << keeper_->log();
        live = joined(outputs(brain.received(), PANE, false), 0);
    });
    ASSERT_EQ(live, "ready\r\n");

    // The first brain has gone; the pane has not.
    as_brain([&](const kp::Welcome& welcome, BrainSide& brain) {
        ASSERT_EQ(welcome.panes.size(), 1u);
        const kp::PaneRecord& pane = welcome.panes[0];
        EXPECT_EQ(pane.id, PANE);
        EXPECT_NE(pane.pid, 0u);
        EXPECT_EQ(pane.out_offset, live.size());
        EXPECT_EQ(pane.ring_start, 0u);
        EXPECT_EQ(pane.checkpoint_offset, 0u);
        EXPECT_EQ(pane.cols, 80u);
        EXPECT_EQ(pane.rows, 24u);
        EXPECT_EQ(pane.spawn.argv, spawn.argv);
        EXPECT_FALSE(pane.exited);

        // The ring replays exactly what the first brain saw.
        brain.send(kp::Fetch{PANE, 0});
        ASSERT_TRUE(brain.wait_for([&](const Records& r) {
            return joined(outputs(r, PANE, true), 0).size() >= live.size();
        })) << keeper_->log();
        const Records fetched = brain.received();
        EXPECT_EQ(joined(outputs(fetched, PANE, true), 0), live);
        ASSERT_FALSE(fetched.empty());
        const auto* checkpoint = fetched.front().get<kp::Checkpoint>();
        ASSERT_NE(checkpoint, nullptr) << fetched.front().name();
        EXPECT_EQ(*checkpoint, (kp::Checkpoint{PANE, 0, {}, 0}));

        // The pane now answers to this brain: its input goes in, and its
        // further output and its exit come here.
        brain.send(kp::Input{PANE, 1, 1, base::Bytes{'x', '\n'}});
        ASSERT_TRUE(brain.wait_for([&](const Records& r) { return exited(r, PANE).has_value(); }))
            << keeper_->log();
        const Records records = brain.received();
        const std::string rest = joined(outputs(records, PANE, false), live.size());
        EXPECT_NE(rest.find("got-x\r\n"), std::string::npos) << rest;
        const auto exit = exited(records, PANE);
        EXPECT_EQ(exit->status, (kp::ExitStatus{5, kp::ExitStatus::EXITED}));
        EXPECT_EQ(exit->at_offset, live.size() + rest.size());
    });
}

}  // namespace
}  // namespace brisel_mux::keeper
