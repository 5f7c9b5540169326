#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/log.hpp"
#include "os/fs.hpp"
#include "os/pipe.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::os::pipe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;

struct Served {
    std::unique_ptr<TempDir> dir;
    InstanceLock lock;
    PipeServer server;
    fs::path path;

    static std::unique_ptr<Served> make(const std::string& name = "brain.sock") {
        auto tmp = std::make_unique<TempDir>();
        auto lock = InstanceLock::acquire(tmp->path() / "keeper.lock");
        EXPECT_TRUE(lock);
        auto path = tmp->path() / name;
        auto server = PipeServer::bind(path, *lock);
        EXPECT_TRUE(server) << (server ? "" : server.error().message());
        return std::unique_ptr<Served>(
            new Served{std::move(tmp), std::move(*lock), std::move(*server), path});
    }

    // A client connection and the server's end of it.
    std::pair<std::optional<PipeConn>, std::optional<PipeConn>> pair() {
        std::optional<PipeConn> accepted;
        std::thread acceptor([&] {
            auto c = server.accept();
            if (c) accepted.emplace(std::move(*c));
        });
        auto client = PipeConn::connect(path, 1s);
        acceptor.join();
        EXPECT_TRUE(client && accepted);
        return {client ? std::optional<PipeConn>(std::move(*client)) : std::nullopt,
                std::move(accepted)};
    }
};

TEST(Pipe, RoundTripBothWaysAndEndOfStream) {
    auto s = Served::make();
    struct stat st {};
    ASSERT_EQ(::stat(s->path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::optional<PipeConn> server_side;
    std::thread acceptor([&] {
        auto c = s->server.accept();
        ASSERT_TRUE(c);
        server_side.emplace(std::move(*c));
    });
    auto client = PipeConn::connect(s->path, 1s);
    ASSERT_TRUE(client) << client.error().message();
    acceptor.join();
    ASSERT_TRUE(server_side);
    EXPECT_EQ(*server_side->peer_pid(), ::getpid());
    EXPECT_EQ(*client->peer_uid(), ::geteuid());

    // Bytes written by one side reach the other whole and in order.
    const std::vector<uint8_t> payload = {1, 2, 3, 0, 0xff};
    ASSERT_TRUE(client->write_all(payload));
    std::vector<uint8_t> got(payload.size());
    size_t have = 0;
    while (have < got.size()) {
        auto n = server_side->read(std::span(got).subspan(have));
        ASSERT_TRUE(n);
        ASSERT_GT(*n, 0u);
        have += *n;
    }
    EXPECT_EQ(got, payload);

    // A write larger than the socket buffer completes while the other side reads.
    std::vector<uint8_t> big(4 << 20, 0x5a);
    std::thread writer([&] { EXPECT_TRUE(server_side->write_all(big)); });
    size_t total = 0;
    std::vector<uint8_t> buf(65536);
    while (total < big.size()) {
        auto n = client->read(buf);
        ASSERT_TRUE(n);
        ASSERT_GT(*n, 0u);
        total += *n;
    }
    writer.join();
    EXPECT_EQ(total, big.size());

    server_side.reset();
    EXPECT_EQ(*client->read(buf), 0u);
    EXPECT_FALSE(client->write_all(big));  // EPIPE, not a signal
}

TEST(Pipe, CancelUnblocksABlockedReadAndLaterCalls) {
    auto s = Served::make();
    // Named references, not a structured binding: lambdas capture them.
    auto conns = s->pair();
    auto& client = conns.first;
    auto& server_side = conns.second;
    ASSERT_TRUE(client && server_side);

    base::Result<size_t> result = 0;
    std::thread reader([&] {
        std::vector<uint8_t> buf(16);
        result = client->read(buf);
    });
    client->cancel();
    reader.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), base::ErrorKind::Aborted);
    EXPECT_TRUE(client->is_cancelled());

    std::vector<uint8_t> buf(4);
    EXPECT_EQ(client->read(buf).error().kind(), base::ErrorKind::Aborted);
    EXPECT_EQ(client->write_all(buf).error().kind(), base::ErrorKind::Aborted);
    EXPECT_TRUE(client->write_all({}));
}

TEST(Pipe, CancelUnblocksABlockedAccept) {
    auto s = Served::make();
    base::Result<PipeConn> got = base::fail(base::Error::other("not yet"));
    std::thread acceptor([&] { got = s->server.accept(); });
    s->server.cancel();
    acceptor.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), base::ErrorKind::Aborted);
}

TEST(Pipe, ConnectToNobodyTimesOutNamingThePath) {
    TempDir dir;
    base::ManualClock clock;
    auto path = dir.path() / "nobody.sock";
    // A zero time-out makes exactly one attempt and never sleeps.
    auto c = PipeConn::connect(path, 0ms, clock);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind(), base::ErrorKind::NotFound);
    EXPECT_EQ(c.error().message().rfind(path.string() + ": ", 0), 0u);
    EXPECT_EQ(clock.sleepers(), 0);
}

TEST(Pipe, StaleSocketIsReplacedUnderTheLock) {
    TempDir dir;
    auto path = dir.path() / "brain.sock";
    auto lock = InstanceLock::acquire(dir.path() / "keeper.lock");
    ASSERT_TRUE(lock);
    {
        auto first = PipeServer::bind(path, *lock);
        ASSERT_TRUE(first);
    }  // the listener is gone, its file stays: a stale socket
    ASSERT_TRUE(fs::exists(path));
    auto second = PipeServer::bind(path, *lock);
    ASSERT_TRUE(second) << second.error().message();

    auto in_the_way = dir.path() / "plain";
    std::ofstream(in_the_way) << "x";
    auto refused = PipeServer::bind(in_the_way, *lock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), base::ErrorKind::AlreadyExists);
}

TEST(Pipe, PathsLongerThanASocketNameStillWork) {
    TempDir dir;
    fs::path deep = dir.path();
    while (deep.native().size() < 120) deep /= "deeper-folder";
    fs::create_directories(deep);
    auto lock = InstanceLock::acquire(deep / "keeper.lock");
    ASSERT_TRUE(lock);
    auto path = deep / "kh-00112233.sock";
    ASSERT_GT(path.native().size(), 108u);
    auto server = PipeServer::bind(path, *lock);
    ASSERT_TRUE(server) << server.error().message();
    std::thread acceptor([&] { EXPECT_TRUE(server->accept()); });
    EXPECT_TRUE(PipeConn::connect(path, 1s));
    acceptor.join();
}

TEST(Pipe, DescriptorsTravelWithAMessage) {
    auto s = Served::make();
    // Named references, not a structured binding: lambdas capture them.
    auto conns = s->pair();
    auto& client = conns.first;
    auto& server_side = conns.second;
    ASSERT_TRUE(client && server_side);

    auto p = anonymous();
    ASSERT_TRUE(p);
    const int fds[] = {p->second.get()};
    ASSERT_TRUE(client->send_fds(base::as_bytes("w"), fds));
    std::vector<uint8_t> buf(8);
    auto got = server_side->recv_fds(buf, 4);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->first, 1u);
    ASSERT_EQ(got->second.size(), 1u);
    ASSERT_TRUE(write_all_sync(got->second[0].get(), base::as_bytes("hi")));
    EXPECT_EQ(available(p->first.get()), 2u);
}

// Forks a child that drops to uid 65534, connects to `path` and reads one
// byte. Its exit status: 0 when the connection was closed without a byte,
// 1 when the connect failed with EACCES, other values for anything else.
int connect_as_nobody(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const auto code = test_support::run_in_child([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            return errno == EACCES ? 1 : 11;
        }
        char c;
        ssize_t n = ::read(fd, &c, 1);
        return n == 0 ? 0 : 12;
    });
    return code.value_or(-1);
}

// A client running as another user reaches the socket but is closed without
// a byte; the server goes on to serve its own user.
TEST(Pipe, ClientOfAnotherUidIsClosedWithoutAByte) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another uid";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    auto lock = InstanceLock::acquire(dir.path() / "keeper.lock");
    ASSERT_TRUE(lock);
    auto path = dir.path() / "open.sock";
    auto server = PipeServer::bind(path, *lock);
    ASSERT_TRUE(server);
    ::chmod(path.c_str(), 0666);  // only the peer check stands in the way now

    auto capture = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(capture);
    std::optional<PipeConn> accepted;
    std::thread acceptor([&] { accepted.emplace(std::move(*server->accept())); });

    EXPECT_EQ(connect_as_nobody(path), 0);

    // The refused client did not end the accept; our own does.
    auto own = PipeConn::connect(path, 1s);
    ASSERT_TRUE(own);
    acceptor.join();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(*accepted->peer_pid(), ::getpid());
    EXPECT_TRUE(capture->contains("refused a connection"));
    EXPECT_TRUE(capture->contains("uid 65534"));
}

TEST(Pipe, PrivateFolderKeepsOtherUsersFromTheSocket) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another uid";
    TempDir root;
    auto dir = make_private_dirs(root.path(), "inst");
    ASSERT_TRUE(dir);
    ::chmod(root.path().c_str(), 0755);
    auto lock = InstanceLock::acquire(root.path() / "inst" / "keeper.lock");
    auto path = root.path() / "inst" / "brain.sock";
    auto server = PipeServer::bind(path, *lock);
    ASSERT_TRUE(server);
    EXPECT_EQ(connect_as_nobody(path), 1);
}

}  // namespace
}  // namespace brisel_mux::os::pipe
