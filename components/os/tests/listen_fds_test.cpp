#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "listen_support.hpp"
#include "os/listen_fds.hpp"

namespace brisel_mux::os {
namespace {

using namespace std::chrono_literals;
using testing::ListenFixture;

TEST(Listeners, ClientWaitsInTheBacklogUntilABrainAdoptsTheListener) {
    ListenFixture f;
    ASSERT_TRUE(f.listeners);
    // No brain runs: the connection is queued, not refused.
    auto early = testing::send_line(f.places.brain, "early");
    ASSERT_TRUE(early) << early.error().message();
    auto brain = f.start_brain(1);
    ASSERT_TRUE(brain) << brain.error().message();
    EXPECT_EQ(testing::read_line(*early), fmt::format("{} early", brain->pid()));
    ASSERT_TRUE(brain->wait(20s));
    EXPECT_EQ(brain->exit_code(), 0);
}

TEST(Listeners, TwoBrainsServeOneListenerAndOneLeavingStopsNeither) {
    ListenFixture f;
    ASSERT_TRUE(f.listeners);
    auto a = f.start_brain(1);
    auto b = f.start_brain(1);
    ASSERT_TRUE(a && b);
    std::map<pid_t, process::Process*> brains = {{a->pid(), &*a}, {b->pid(), &*b}};

    const pid_t first = testing::answered_by(testing::ask(f.places.brain, "one"));
    ASSERT_EQ(brains.count(first), 1u);
    // The brain that answered leaves, closing its copy of the listener.
    ASSERT_TRUE(brains[first]->wait(20s));
    EXPECT_EQ(brains[first]->exit_code(), 0);
    brains.erase(first);

    const pid_t second = testing::answered_by(testing::ask(f.places.brain, "two"));
    ASSERT_EQ(brains.count(second), 1u) << "the other brain stopped serving";
    ASSERT_TRUE(brains[second]->wait(20s));
    EXPECT_EQ(brains[second]->exit_code(), 0);
}

TEST(Listeners, ABrainWithoutItsListenersSaysWhy) {
    ListenFixture f;
    ASSERT_TRUE(f.listeners);
    int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(placeholder, 3);
    Fd keep(placeholder);
    struct Case {
        std::map<std::string, std::string> env;
        std::string words;
    };
    const std::string brain = fmt::format("{}", f.listeners->brain.fd());
    const std::string peers = fmt::format("{}", f.listeners->peers.fd());
    const Case cases[] = {
        {{}, "BRISEL_MUX_BRAIN_FD is not set"},
        {{{"BRISEL_MUX_BRAIN_FD", "x3"}}, "BRISEL_MUX_BRAIN_FD is `x3`, not a descriptor number"},
        {{{"BRISEL_MUX_BRAIN_FD", "1"}}, "is `1`, not a descriptor number"},
        {{{"BRISEL_MUX_BRAIN_FD", "99999999999"}}, "not a descriptor number"},
        {{{"BRISEL_MUX_BRAIN_FD", "999999"}}, "BRISEL_MUX_BRAIN_FD names descriptor 999999"},
        {{{"BRISEL_MUX_BRAIN_FD", std::to_string(placeholder)}},
         "BRISEL_MUX_BRAIN_FD: cannot serve " + f.places.brain},
        // The peers listener offered as the brain's.
        {{{"BRISEL_MUX_BRAIN_FD", peers}}, "it listens on `" + f.places.peers + "`"},
    };
    for (const auto& c : cases) {
        auto lookup = [&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        auto got = listen_fds::adopt(f.places, lookup);
        ASSERT_FALSE(got) << c.words;
        EXPECT_NE(got.error().message().find(c.words), std::string::npos) << got.error().message();
    }
    // A refused descriptor is left open: it was never ours to close.
    EXPECT_EQ(::fcntl(placeholder, F_GETFD), FD_CLOEXEC);
    EXPECT_GE(::fcntl(f.listeners->peers.fd(), F_GETFD), 0);
}

// A socket of `type`, bound to `path` when one is given, listening when
// asked.
Fd make_socket(int type, const std::filesystem::path& path, bool listening) {
    Fd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    EXPECT_TRUE(fd.valid());
    if (!path.empty()) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.string().size());
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    if (listening) {
        EXPECT_EQ(::listen(fd.get(), 4), 0);
    }
    return fd;
}

TEST(Listeners, AdoptRefusesWhatIsNotOurListenerAtThatPath) {
    ListenFixture f;
    ASSERT_TRUE(f.listeners);
    const auto& dir = f.places.dir;
    const auto open_dir = dir / "open";
    ASSERT_EQ(::mkdir(open_dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
    auto pipe_ends = pipe::anonymous();
    ASSERT_TRUE(pipe_ends);
    struct Case {
        std::string name;
        Fd fd;
        std::filesystem::path path;
        std::string words;
    };
    Case cases[] = {
        {"a pipe", std::move(pipe_ends->first), f.places.brain, "not a listening Unix stream"},
        {"a datagram socket", make_socket(SOCK_DGRAM, dir / "d.sock", false), dir / "d.sock",
         "not a listening Unix stream"},
        {"a socket that does not listen", make_socket(SOCK_STREAM, dir / "s.sock", false),
         dir / "s.sock", "not a listening Unix stream"},
        {"a listener bound elsewhere", make_socket(SOCK_STREAM, dir / "x.sock", true),
         f.places.brain, "it listens on `" + (dir / "x.sock").string() + "`"},
        {"a folder others may read", make_socket(SOCK_STREAM, open_dir / "o.sock", true),
         open_dir / "o.sock", "is not private"},
        {"a socket file taken away", make_socket(SOCK_STREAM, dir / "gone.sock", true),
         dir / "gone.sock", "no socket file of ours is there"},
    };
    ASSERT_EQ(::unlink((dir / "gone.sock").c_str()), 0);
    for (auto& c : cases) {
        auto got = pipe::PipeServer::adopt(std::move(c.fd), c.path);
        ASSERT_FALSE(got) << c.name;
        EXPECT_NE(got.error().message().find(c.words), std::string::npos)
            << c.name << ": " << got.error().message();
    }
}

TEST(Listeners, AnAdoptedCopyIsCloseOnExecAndServes) {
    ListenFixture f;
    ASSERT_TRUE(f.listeners);
    // An inherited descriptor arrives without close-on-exec.
    Fd copy(::dup(f.listeners->compat.fd()));
    const int raw = copy.get();
    auto server = pipe::PipeServer::adopt(std::move(copy), f.places.compat);
    ASSERT_TRUE(server) << server.error().message();
    EXPECT_EQ(::fcntl(raw, F_GETFD), FD_CLOEXEC);
    auto client = pipe::PipeConn::connect(f.places.compat, 5s);
    ASSERT_TRUE(client);
    EXPECT_TRUE(server->accept());
}

}  // namespace
}  // namespace brisel_mux::os
