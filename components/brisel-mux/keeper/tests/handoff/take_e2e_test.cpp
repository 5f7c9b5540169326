// The successor keeper as a program: `brisel-mux keep --adopt` against a
// keeper handing over played by the test, with each fault point.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "handoff/take_old_keeper.hpp"
#include "os/process.hpp"
#include "support/e2e_support.hpp"

namespace brisel_mux::keeper::handoff::take {
namespace {

using namespace std::chrono_literals;
using testing::OldKeeper;
using testing::Script;
namespace kh = mux_proto::kh;

// A successor keeper process, ended by its pid when the test is done.
class Successor {
public:
    Successor(const OldKeeper& old, std::vector<std::string> extra)
        : log_(old.home().path() / "successor.log") {
        os::process::Spawn spawn;
        spawn.argv = {e2e::mux_binary().string(),
                      "keep",
                      "--instance",
                      old.instance().name(),
                      "--log",
                      log_.string(),
                      "--no-brain",
                      "--adopt",
                      base::to_hex(old.nonce())};
        spawn.argv.insert(spawn.argv.end(), extra.begin(), extra.end());
        spawn.environment = old.home().env();
        // Its log goes to the file; standard error stays out of the test's.
        quiet_ = os::Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        spawn.stdio = {-1, quiet_.get(), quiet_.get()};
        auto process = os::process::spawn(spawn);
        EXPECT_TRUE(process) << process.error().message();
        if (process) process_.emplace(std::move(*process));
    }
    ~Successor() {
        if (!process_) return;
        (void)process_->terminate(1);
        process_->wait(std::nullopt);
    }

    pid_t pid() const { return process_->pid(); }
    // The exit code once it has ended within `limit`.
    std::optional<int> ended(std::chrono::milliseconds limit) {
        if (!process_ || !process_->wait(limit)) return std::nullopt;
        return process_->exit_code();
    }
    std::string log() const { return e2e::read_file(log_); }

private:
    std::filesystem::path log_;
    os::Fd quiet_;
    std::optional<os::process::Process> process_;
};

std::vector<std::string> fault(std::string name) {
    return {"--handoff-fault", std::move(name)};
}

TEST(HandoffTakingProgram, DieAfterHelloExitsBeforeAnyManifest) {
    OldKeeper old;
    Script script;
    script.send_manifest = false;  // a successor that waited for one would hang
    old.start(std::move(script));
    Successor successor(old, fault("die-after-hello"));
    EXPECT_EQ(successor.ended(10s), 7) << successor.log();
    auto t = old.finish();
    ASSERT_TRUE(t.hello);
    EXPECT_EQ(t.peer, successor.pid());
    EXPECT_EQ(t.hello->pid, static_cast<uint32_t>(successor.pid()));
    EXPECT_NE(successor.log().find("handoff fault die-after-hello: exiting"), std::string::npos);
}

TEST(HandoffTakingProgram, DieAfterManifestExitsHoldingThePanes) {
    OldKeeper old;
    old.start(Script{});
    Successor successor(old, fault("die-after-manifest"));
    EXPECT_EQ(successor.ended(10s), 7) << successor.log();
    auto t = old.finish();
    EXPECT_FALSE(t.answer);
    EXPECT_EQ(t.ended, "the successor hung up");
    EXPECT_NE(successor.log().find("handoff fault die-after-manifest: exiting with 0 panes held"),
              std::string::npos);
}

TEST(HandoffTakingProgram, NeverReadyStaysAliveAndSilent) {
    OldKeeper old;
    old.start(Script{});
    Successor successor(old, fault("never-ready"));
    const std::string line = "handoff fault never-ready: holding 0 panes and saying nothing";
    ASSERT_TRUE(e2e::eventually([&] { return successor.log().find(line) != std::string::npos; }))
        << successor.log();
    EXPECT_EQ(successor.ended(300ms), std::nullopt);
    ASSERT_EQ(::kill(successor.pid(), SIGKILL), 0);
    EXPECT_TRUE(successor.ended(10s));
    auto t = old.finish();
    EXPECT_FALSE(t.answer);
}

// Before the Commit nothing is the successor's yet: once the keeper handing
// over is gone, whatever the fault, the successor has nothing to hold the
// panes for and ends.
TEST(HandoffTakingProgram, AHangUpBeforeTheCommitEndsTheSuccessorInEveryMode) {
    const std::vector<std::string> modes[] = {{}, fault("never-ready"), fault("fail-dry-run")};
    for (const auto& mode : modes) {
        const std::string shown = mode.empty() ? "no fault" : mode.back();
        OldKeeper old;
        Script script;
        script.hang_up_after_panes = true;
        old.start(std::move(script));
        Successor successor(old, mode);
        EXPECT_EQ(successor.ended(10s), 1) << shown << ": " << successor.log();
        EXPECT_NE(successor.log().find("the keeper did not start: "), std::string::npos)
            << shown << ": " << successor.log();
        EXPECT_EQ(old.finish().ended, "hung up after the panes") << shown;
    }
}

TEST(HandoffTakingProgram, APaneFailureEndsTheSuccessorWithOne) {
    OldKeeper old;
    Script script;
    testing::PaneOut pane;
    pane.record.pane_id = 3;
    script.panes = {pane};
    old.start(std::move(script));
    Successor successor(old, {});
    EXPECT_EQ(successor.ended(10s), 1);
    EXPECT_NE(successor.log().find("the keeper did not start: pane 3: no input pipe came"),
              std::string::npos)
        << successor.log();
    auto t = old.finish();
    ASSERT_TRUE(t.answer);
    EXPECT_EQ(*t.answer, kh::Record(kh::Failed{"pane 3: no input pipe came"}));
}

TEST(HandoffTakingProgram, TheSuccessorServesTheBrainTheKeeperBeforeRan) {
    OldKeeper old;
    // This test process is the brain the keeper before ran.
    auto self = os::process::open(::getpid());
    ASSERT_TRUE(self) << self.error().message();
    Script script;
    script.brain_pidfd = self->pidfd();
    script.brain_pid = static_cast<uint32_t>(::getpid());
    old.start(std::move(script));
    Successor successor(old, {});
    auto t = old.finish();
    ASSERT_TRUE(t.last) << t.ended << successor.log();
    EXPECT_EQ(*t.last, kh::Record(kh::Ready{}));
    ASSERT_TRUE(e2e::eventually(
        [&] { return successor.log().find("serving KP on") != std::string::npos; }));

    auto welcome = e2e::greet(old.places().keeper, e2e::hello_with(old.token()));
    ASSERT_TRUE(welcome) << welcome.error();
    const auto* w = welcome->get<mux_proto::kp::Welcome>();
    ASSERT_NE(w, nullptr) << e2e::describe(*welcome) << successor.log();
    EXPECT_EQ(w->boot_id, old.boot_id());
    EXPECT_NE(successor.log().find("took over 0 panes (0 live) and 0 held records"),
              std::string::npos);
}

}  // namespace
}  // namespace brisel_mux::keeper::handoff::take
