#include <signal.h>

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brisel_mux/keeper/brain_link/supervise.hpp"
#include "listen_support.hpp"
#include "os/fs.hpp"
#include "support/e2e_support.hpp"

namespace brisel_mux::keeper {
namespace {

namespace fs = std::filesystem;
using e2e::Home;
using e2e::KeeperProcess;

TEST(BrainListeners, TheEnvironmentNamesThemOnlyWhenTheyAreHandedOver) {
    auto inst = os::instance::Instance::make("w");
    // Stale numbers from our own environment never reach a brain.
    const std::vector<std::string> own = {"PATH=/bin", "BRISEL_MUX_BRAIN_FD=9",
                                          "BRISEL_MUX_PEERS_FD=10", "BRISEL_MUX_COMPAT_FD=11"};
    auto without = BrainCommand::environment(own, *inst, "/s", "/k.sock", std::nullopt);
    for (const auto& entry : without) EXPECT_EQ(entry.find("_FD="), std::string::npos) << entry;
    auto with = BrainCommand::environment(own, *inst, "/s", "/k.sock", std::nullopt, true);
    for (const auto& entry :
         {"BRISEL_MUX_BRAIN_FD=3", "BRISEL_MUX_PEERS_FD=4", "BRISEL_MUX_COMPAT_FD=5"}) {
        EXPECT_NE(std::find(with.begin(), with.end(), entry), with.end()) << entry;
    }
}

TEST(BrainListeners, ClientsOfARestartingBrainWaitForTheNextOne) {
    Home home;
    // Each brain serves one client of the brain socket and exits; the
    // supervisor starts the next one after half a second.
    KeeperProcess keeper(home, "test-listen", {"--brain", e2e::this_binary().string()},
                         {fmt::format("{}=1", os::testing::SERVE_VAR)});
    ASSERT_TRUE(keeper.serving()) << keeper.log();
    const fs::path brain_socket = keeper.socket().parent_path() / "brain.sock";

    const pid_t first = os::testing::answered_by(os::testing::ask(brain_socket, "one"));
    ASSERT_GT(first, 0) << keeper.log();
    // Once the first brain is gone, a client is queued until the next brain
    // takes it from the same listener.
    ASSERT_TRUE(test_support::wait_gone(first)) << keeper.log();
    const std::string answer = os::testing::ask(brain_socket, "two");
    const pid_t second = os::testing::answered_by(answer);
    EXPECT_GT(second, 0) << keeper.log();
    EXPECT_NE(second, first);
    EXPECT_EQ(answer, fmt::format("{} two", second));
    EXPECT_NE(keeper.log().find("restarting the brain in 500 ms"), std::string::npos);
    EXPECT_NE(keeper.log().find("listening for clients on " + brain_socket.string()),
              std::string::npos);
}

TEST(BrainListeners, AKeeperReplacesStaleSocketFilesAndRefusesAnythingElseInTheWay) {
    Home home;
    const fs::path dir = home.keeper_socket("test-stale").parent_path();
    ASSERT_TRUE(os::make_instance_dir(dir));
    // A dead keeper's peers socket, and a folder where the compat socket goes.
    {
        test_support::TempDir scratch;
        auto lock = os::InstanceLock::acquire(scratch.path() / "keeper.lock");
        ASSERT_TRUE(lock);
        ASSERT_TRUE(os::pipe::PipeServer::bind(dir / "peers.sock", *lock));
    }
    ASSERT_TRUE(fs::create_directory(dir / "compat.sock"));

    auto refused = e2e::run_mux({"keep", "--instance", "test-stale", "--no-brain"}, home.env());
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("brisel-mux: cannot create " + (dir / "compat.sock").string() +
                               ": something other than a socket is in the way"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(fs::is_directory(dir / "compat.sock"));

    fs::remove(dir / "compat.sock");
    KeeperProcess keeper(home, "test-stale", {"--no-brain"});
    ASSERT_TRUE(keeper.serving()) << keeper.log();
    // No brain runs, yet a client is queued rather than refused.
    for (const char* name : {"brain.sock", "peers.sock", "compat.sock"}) {
        auto queued = os::pipe::PipeConn::dial_once(dir / name);
        EXPECT_TRUE(queued) << name << ": " << (queued ? "" : queued.error().error.message());
    }
}

}  // namespace
}  // namespace brisel_mux::keeper
