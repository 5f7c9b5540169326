#include "brisel_mux/serve/compat.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "brain_fixture.hpp"
#include "brisel_mux/serve/listen.hpp"
#include "brisel_mux/serve/run/accept_side.hpp"
#include "os/lock.hpp"
#include "test_support/log.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::compat {
namespace {

using base::json::Json;
using letters::LineOut;
using namespace std::chrono_literals;

// Answers every line with {"fallback": LINE} and keeps what it was given.
struct FallbackLog {
    std::mutex mu;
    std::vector<std::pair<std::string, std::optional<uint32_t>>> seen;

    Fallback fallback() {
        return [this](std::string_view line, std::optional<uint32_t> pid) {
            std::lock_guard lock(mu);
            seen.emplace_back(std::string(line), pid);
            return Json{{"fallback", line}};
        };
    }
};

struct PeerRequests : ::testing::Test {
    std::optional<Json> ask(const std::string& line, const std::shared_ptr<LineOut>& own) {
        return answer_line(line, own, subs, log.fallback(), 42);
    }
    std::optional<Json> ask(const std::string& line) { return ask(line, own); }

    PeerSubscriptions subs;
    FallbackLog log;
    std::shared_ptr<LineOut> own = std::make_shared<LineOut>();
};

const std::string SIGNAL_S1 = "{\"method\":\"peer.signal\",\"params\":{\"to\":\"s1\"}}\n";

TEST_F(PeerRequests, MailSignalsEveryLiveSubscriberOnce) {
    auto first = std::make_shared<LineOut>();
    auto second = std::make_shared<LineOut>();
    auto gone = std::make_shared<LineOut>();
    auto ended = std::make_shared<LineOut>();
    const std::string subscribe =
        R"({"method":"peer.subscribe","id":"a","params":{"session":"s1"}})";
    EXPECT_EQ(ask(subscribe, first), Json::parse(R"({"id":"a","result":{}})"));
    ask(subscribe, first);  // twice under one name: still signalled once
    for (const auto& writer : {second, gone, ended}) ask(subscribe, writer);
    ask(R"({"method":"peer.subscribe","params":{"session":"S1"}})", own);
    gone.reset();    // its connection went away
    ended->close();  // its connection is ending

    const auto told = ask(R"({"method":"peer.mail","id":7,"params":{"to":"s1"}})");
    EXPECT_EQ(base::json::dump(*told), R"({"id":7,"result":{"told":2}})");
    EXPECT_EQ(first->next(), SIGNAL_S1);
    EXPECT_EQ(second->next(), SIGNAL_S1);
    own->close();
    EXPECT_EQ(own->next(), std::nullopt);  // "S1" is another name

    EXPECT_EQ(ask(R"({"method":"peer.mail","id":[1],"params":{"to":"nobody"}})"),
              Json::parse(R"({"id":[1],"result":{"told":0}})"));
    EXPECT_TRUE(log.seen.empty());
}

TEST_F(PeerRequests, UnusableNamesAreRefused) {
    const std::string long_name(NAME_LIMIT + 1, 'n');
    struct Case {
        std::string line;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {R"({"method":"peer.subscribe","params":{}})",
         R"({"id":null,"error":{"code":"invalid_request","message":"session is missing"}})"},
        {R"({"method":"peer.subscribe","id":3})",
         R"({"id":3,"error":{"code":"invalid_request","message":"session is missing"}})"},
        {R"({"method":"peer.subscribe","params":{"session":""}})",
         R"({"id":null,"error":{"code":"invalid_request","message":"session is missing"}})"},
        {R"({"method":"peer.subscribe","params":{"session":")" + long_name + R"("}})",
         R"({"id":null,"error":{"code":"invalid_request","message":"session is missing"}})"},
        {R"({"method":"peer.subscribe","params":{"session":"a\tb"}})",
         R"({"id":null,"error":{"code":"invalid_request","message":"session is missing"}})"},
        {R"({"method":"peer.subscribe","params":{"session":"a\u007f"}})",
         R"({"id":null,"error":{"code":"invalid_request","message":"session is missing"}})"},
        {R"({"method":"peer.subscribe","params":{"session":"a\u0085"}})",
         R"({"id":null,"error":{"code":"invalid_request","message":"session is missing"}})"},
        {R"({"method":"peer.mail","id":"x","params":{"to":5}})",
         R"({"id":"x","error":{"code":"invalid_request","message":"to is missing"}})"},
        {R"({"method":"peer.mail","params":"s1"})",
         R"({"id":null,"error":{"code":"invalid_request","message":"to is missing"}})"},
    };
    for (const auto& c : cases) {
        const auto got = ask(c.line);
        ASSERT_TRUE(got) << c.line;
        EXPECT_EQ(base::json::dump(*got), c.answer) << c.line;
    }
    EXPECT_TRUE(log.seen.empty());
}

TEST_F(PeerRequests, UsableNamesAtTheEdges) {
    for (const std::string& name : {std::string(NAME_LIMIT, 'n'), std::string("é ü \u00a0 日本")}) {
        const Json line = {{"method", "peer.subscribe"}, {"params", {{"session", name}}}};
        EXPECT_EQ(ask(line.dump()), Json::parse(R"({"id":null,"result":{}})")) << name;
    }
}

TEST_F(PeerRequests, OtherLinesGoToTheHookProtocol) {
    struct Case {
        std::string line;
        std::optional<std::string> handed;  // none: no reply at all
    };
    const std::vector<Case> cases = {
        {"   \t \r\n", std::nullopt},
        {"\f{\"method\":\"peer.subscribe\",\"params\":{\"session\":\"s\"}} x\r\n",
         "{\"method\":\"peer.subscribe\",\"params\":{\"session\":\"s\"}} x"},
        {R"({"method":"peer.mail"} x)", R"({"method":"peer.mail"} x)"},
        {R"({"method":"peer.Mail","params":{"to":"s1"}})",
         R"({"method":"peer.Mail","params":{"to":"s1"}})"},
        {R"({"method":7})", R"({"method":7})"},
        {R"(["peer.mail"])", R"(["peer.mail"])"},
        {"not json at all\n", "not json at all"},
        {std::string(200, '[') + "\n", std::string(200, '[')},
    };
    for (const auto& c : cases) {
        log.seen.clear();
        const auto got = ask(c.line);
        if (!c.handed) {
            EXPECT_EQ(got, std::nullopt);
            EXPECT_TRUE(log.seen.empty());
            continue;
        }
        ASSERT_EQ(log.seen.size(), 1u) << c.line;
        EXPECT_EQ(log.seen[0].first, *c.handed);
        EXPECT_EQ(log.seen[0].second, 42u);
        EXPECT_EQ(got, (Json{{"fallback", *c.handed}}));
    }
}

// A client on one end of a socket pair, served on the other.
struct Served : PeerRequests {
    Served() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        auto ours = os::pipe::PipeConn::adopt(os::Fd(fds[0]));
        auto theirs = os::pipe::PipeConn::adopt(os::Fd(fds[1]));
        EXPECT_TRUE(ours && theirs);
        client.emplace(std::move(*ours));
        server =
            std::thread([this, conn = std::make_shared<os::pipe::PipeConn>(std::move(*theirs))] {
                serve_client(conn, subs, log.fallback());
            });
    }
    ~Served() override {
        ::shutdown(client->fd(), SHUT_RDWR);
        if (server.joinable()) server.join();
    }

    void send(std::string_view text) {
        ASSERT_TRUE(client->write_all(
            std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    }
    // Reads until `count` lines have come, or the end.
    std::string lines(size_t count) {
        std::string got;
        std::array<uint8_t, 4096> piece{};
        while (std::count(got.begin(), got.end(), '\n') < static_cast<long>(count)) {
            auto n = client->read(piece);
            if (!n || *n == 0) break;
            got.append(reinterpret_cast<const char*>(piece.data()), *n);
        }
        return got;
    }
    // True once the server has hung up.
    bool ended() {
        std::array<uint8_t, 4096> piece{};
        for (;;) {
            auto n = client->read(piece);
            if (!n || *n == 0) return true;
        }
    }

    std::shared_ptr<base::log::CaptureLogger> capture =
        std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped{capture};
    std::optional<os::pipe::PipeConn> client;
    std::thread server;
};

TEST_F(Served, LinesInPiecesAreAnsweredInOrderAndBlankOnesNot) {
    send(
        "{\"method\":\"peer.subscribe\",\"id\":1,\"params\":{\"session\":\"s1\"}}\r\n\n   \n{\"me");
    send("thod\":\"peer.mail\",\"id\":2,\"params\":{\"to\":\"s1\"}}\nhook line\n");
    EXPECT_EQ(lines(4), "{\"id\":1,\"result\":{}}\n" + SIGNAL_S1 +
                            "{\"id\":2,\"result\":{\"told\":1}}\n"
                            "{\"fallback\":\"hook line\"}\n");
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].second, static_cast<uint32_t>(::getpid()));  // a socket pair's maker
}

TEST_F(Served, AWholeLineAtTheLimitIsTakenOneByteMoreIsCutOff) {
    std::string at_limit(LINE_LIMIT, 'a');
    send(at_limit);
    send("\n");
    EXPECT_EQ(lines(1).size(), LINE_LIMIT + std::string("{\"fallback\":\"\"}\n").size());

    // The brain may hang up before the last of it is written.
    const std::string flood(300000, 'b');
    (void)client->write_all(
        std::span(reinterpret_cast<const uint8_t*>(flood.data()), flood.size()));
    EXPECT_TRUE(ended());
    server.join();
    EXPECT_TRUE(capture->contains("a compat client sent"));
    EXPECT_TRUE(capture->contains("bytes with no line end; cut off"));
}

TEST_F(Served, AnEndedClientIsNoLongerASubscriber) {
    send("{\"method\":\"peer.subscribe\",\"params\":{\"session\":\"s1\"}}\n");
    EXPECT_EQ(lines(1), "{\"id\":null,\"result\":{}}\n");
    client->cancel();
    ::shutdown(client->fd(), SHUT_RDWR);
    server.join();
    EXPECT_EQ(ask(R"({"method":"peer.mail","params":{"to":"s1"}})"),
              Json::parse(R"({"id":null,"result":{"told":0}})"));
}

using brain::testing::BrainTest;

TEST_F(BrainTest, CompatLinesAreUnknownMethodsForNow) {
    EXPECT_EQ(base::json::dump(brain->compat_line(R"({"method":"notify","id":4})", 9)),
              R"({"id":4,"error":{"code":"unknown_verb","message":"no method \"notify\" here"}})");
    EXPECT_EQ(base::json::dump(brain->compat_line("SessionStart x", std::nullopt)),
              R"({"id":null,"error":{"code":"unknown_verb","message":"no method \"\" here"}})");
}

// The compat endpoint's accept loop on a bound socket, a client in another
// process: the handler learns that process's id from the socket.
TEST(CompatEndpoint, AClientsProcessIdComesFromTheSocket) {
    test_support::TempDir dir;
    auto lock = os::InstanceLock::acquire(dir.path() / "keeper.lock");
    ASSERT_TRUE(lock);
    const auto path = dir.path() / "compat.sock";
    auto server = os::pipe::PipeServer::bind(path, *lock);
    ASSERT_TRUE(server) << server.error().message();
    listen::ListenGate gate;
    std::thread loop([&] {
        run::accept_side(*server, gate, "compat endpoint", [](auto conn) {
            serve_client(conn, PeerSubscriptions::shared(),
                         [](std::string_view, std::optional<uint32_t> pid) {
                             return Json(pid ? int64_t(*pid) : -1);
                         });
        });
    });

    const std::string where = path.string();
    const auto code = test_support::run_in_child([&where] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, where.c_str(), where.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
        if (::write(fd, "who\n", 4) != 4) return 3;
        char got[32] = {};
        size_t have = 0;
        while (have < sizeof got - 1) {
            const ssize_t n = ::read(fd, got + have, sizeof got - 1 - have);
            if (n <= 0) return 4;
            have += size_t(n);
            if (got[have - 1] == '\n') break;
        }
        // The reply is this process's id, written in decimal.
        long pid = 0;
        for (size_t i = 0; i + 1 < have; ++i) pid = pid * 10 + (got[i] - '0');
        return pid == ::getpid() ? 0 : 5;
    });
    EXPECT_EQ(code, 0);

    gate.stop();
    loop.join();
    EXPECT_TRUE(gate.is_stopped());
}

}  // namespace
}  // namespace brisel_mux::serve::compat
