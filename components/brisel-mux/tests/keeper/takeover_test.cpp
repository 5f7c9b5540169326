#include "brisel_mux/keeper/takeover.hpp"

#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "../os/os_test_util.hpp"

namespace brisel_mux::keeper::takeover {
namespace {

using namespace std::chrono_literals;

bool has_client(int listener) {
    pollfd p{listener, POLLIN, 0};
    return ::poll(&p, 1, 200) > 0;
}

TEST(Takeover, TheNewSocketReplacesTheOldOneUnderItsName) {
    os::testing::TempDir dir;
    auto lock = os::InstanceLock::acquire(dir.path() / "keeper.lock");
    ASSERT_TRUE(lock);
    const auto path = dir.path() / "keeper.sock";
    auto old_server = os::pipe::PipeServer::bind(path, *lock);
    ASSERT_TRUE(old_server);

    auto new_server = bind_over(path, *lock);
    ASSERT_TRUE(new_server) << new_server.error().message();
    EXPECT_EQ(new_server->path(), path);

    auto client = os::pipe::PipeConn::connect(path, 2000ms);
    ASSERT_TRUE(client) << client.error().message();
    EXPECT_TRUE(has_client(new_server->fd()));
    EXPECT_FALSE(has_client(old_server->fd()));
    auto conn = new_server->accept();
    ASSERT_TRUE(conn);
    EXPECT_EQ(*client->peer_pid(), ::getpid());

    // Only the socket and the lock are left in the folder.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace brisel_mux::keeper::takeover
