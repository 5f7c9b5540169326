// The brain socket's accept loop and client threads in this process, over a
// listener in a temporary folder.
#include "brisel_mux/serve/run/clients.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "brain_fixture.hpp"
#include "brisel_mux/client/client.hpp"
#include "os/lock.hpp"
#include "test_support/eventually.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::run {
namespace {

using namespace std::chrono_literals;

struct AcceptLoop : brain::testing::BrainTest {
    AcceptLoop() {
        auto taken = os::InstanceLock::acquire(dir.path() / "keeper.lock");
        EXPECT_TRUE(taken);
        if (taken) lock.emplace(std::move(*taken));
        auto server = os::pipe::PipeServer::bind(socket, *lock);
        EXPECT_TRUE(server) << server.error().message();
        loop = std::thread(
            [this, server = std::make_shared<os::pipe::PipeServer>(std::move(*server))]() mutable {
                accept_clients(std::move(*server), gate, brain, connections);
            });
    }
    ~AcceptLoop() override {
        gate.stop();
        loop.join();
        // The client threads are detached: they are done once they let go
        // of the brain, which lives on this fixture's clock.
        EXPECT_TRUE(test_support::eventually([&] { return brain.use_count() == 1; }));
    }

    test_support::TempDir dir;
    std::filesystem::path socket = dir.path() / "brain.sock";
    std::optional<os::InstanceLock> lock;
    listen::ListenGate gate;
    std::shared_ptr<Connections> connections = std::make_shared<Connections>();
    std::thread loop;
};

TEST_F(AcceptLoop, EachClientIsServedOnItsOwnThreadsUntilTheGateStops) {
    auto a = client::Client::dial(socket, {.client_id = "a", .greeting_wait = 5s});
    ASSERT_TRUE(a) << a.error().message();
    auto b = client::Client::dial(socket, {.client_id = "b", .greeting_wait = 5s});
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ((*a)->hello().instance, "test-brain");
    ASSERT_TRUE(test_support::eventually([&] { return connections->open_count() == 2; }));
    auto answer = (*b)->call("mux.info");
    ASSERT_TRUE(answer) << answer.error().message();

    a->reset();  // hangs up
    ASSERT_TRUE(test_support::eventually([&] { return connections->open_count() == 1; }));
    EXPECT_TRUE(test_support::eventually([&] { return log->contains("client 1: "); }));

    gate.stop();
    EXPECT_TRUE(gate.is_stopped());
    // A client accepted before the stop keeps its connection.
    EXPECT_TRUE((*b)->call("mux.info"));
    // Nobody accepts any more: this process held the only copy.
    auto late = client::Client::dial(socket, {.client_id = "late", .greeting_wait = 300ms});
    EXPECT_FALSE(late);
    b->reset();
}

TEST_F(AcceptLoop, AFrameOverTheLimitEndsTheConnection) {
    auto c = client::Client::dial(socket, {.client_id = "big", .greeting_wait = 5s});
    ASSERT_TRUE(c) << c.error().message();
    // A head announcing 32 MiB and one byte.
    const uint8_t head[9] = {0, 0, 0, 0, 0x02, 1, 0, 0, 2};
    ASSERT_TRUE((*c)->send_raw(head));
    EXPECT_TRUE(test_support::eventually([&] { return (*c)->ended(); }));
    EXPECT_TRUE(test_support::eventually([&] { return log->contains("is over the limit"); }));
    c->reset();
}

}  // namespace
}  // namespace brisel_mux::serve::run
