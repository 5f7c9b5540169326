// A real keeper of a test instance, which starts the brain and hands it the
// instance's sockets, and clients that dial brain.sock.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brisel_mux/client/client.hpp"
#include "mux_proto/frame.hpp"
#include "mux_proto/hello.hpp"
#include "os/fd.hpp"
#include "os/instance.hpp"
#include "os/process.hpp"
#include "test_support/eventually.hpp"
#include "test_support/files.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve {
namespace {

namespace fs = std::filesystem;
namespace mw = mux_proto::mw;
namespace hello = mux_proto::hello;
using namespace std::chrono_literals;

fs::path mux_binary() {
    return fs::path(BRISEL_BINARY_DIR) / "bin" / "brisel-mux";
}

std::vector<std::string> home_env(const fs::path& home) {
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "SHELL=/bin/sh"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    return env;
}

// The processes whose parent is `pid`.
std::vector<pid_t> children(pid_t pid) {
    std::vector<pid_t> out;
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid))) {
        std::ifstream in(task.path() / "children");
        pid_t child = 0;
        while (in >> child) out.push_back(child);
    }
    return out;
}

// A keeper of a fresh test instance in a test HOME, ended by its pid.
struct KeptBrain : ::testing::Test {
    KeptBrain() {
        os::process::Spawn spawn;
        spawn.argv = {mux_binary().string(),
                      "keep",
                      "--instance",
                      instance,
                      "--log",
                      (home.path() / "keeper.log").string()};
        spawn.environment = home_env(home.path());
        auto started = os::process::spawn(spawn);
        EXPECT_TRUE(started) << started.error().message();
        if (started) keeper.emplace(std::move(*started));
        const auto inst = os::instance::Instance::make(instance);
        socket = os::net::endpoints_at(*inst, home.path(), ::geteuid()).brain;
    }
    ~KeptBrain() override {
        if (!keeper) return;
        (void)keeper->terminate(1);
        keeper->wait(std::nullopt);
    }

    std::unique_ptr<client::Client> dial(client::Options options = {}) {
        if (options.client_id.empty()) options.client_id = "e2e";
        auto dialled = client::Client::dial(socket, options);
        EXPECT_TRUE(dialled) << dialled.error().message();
        return dialled ? std::move(*dialled) : nullptr;
    }

    // The brain the keeper runs now.
    std::optional<pid_t> brain_pid() {
        std::optional<pid_t> found;
        test_support::eventually([&] {
            const auto kids = children(keeper->pid());
            if (kids.empty()) return false;
            found = kids.front();
            return true;
        });
        return found;
    }

    std::string brain_log() const {
        return test_support::read_file(home.path() / ".local" / "state" / "brisel" / "mux" /
                                       instance / "brain.log");
    }

    test_support::TempDir home;
    std::string instance = fmt::format("test-conn-{}", ::getpid());
    fs::path socket;
    std::optional<os::process::Process> keeper;
};

// Reads the brain's greeting on a raw connection; none when it did not come.
std::optional<hello::ServerHello> greeting(os::pipe::PipeConn& conn) {
    if (!mux_proto::read_magic(conn, mux_proto::MAGIC_MW, 64)) return std::nullopt;
    auto frame = mux_proto::read_frame(conn, mw::MAX_PAYLOAD);
    if (!frame || !frame->has_value() || (*frame)->kind != mw::kind::HELLO) return std::nullopt;
    auto server = hello::ServerHello::from_json((*frame)->payload);
    if (!server) return std::nullopt;
    return *server;
}

std::optional<mw::Record> read_record(os::pipe::PipeConn& conn) {
    auto frame = mux_proto::read_frame(conn, mw::MAX_PAYLOAD);
    if (!frame || !frame->has_value()) return std::nullopt;
    auto record = mw::Record::from_frame(**frame);
    if (!record || !record->has_value()) return std::nullopt;
    return **record;
}

base::Bytes hello_bytes(std::optional<hello::Proto> proto) {
    hello::ClientHello h;
    h.proto = proto;
    h.client_kind = "cli";
    h.client_id = "raw";
    return mw::Record(mw::rec::Hello{h.to_json()}).to_frame(0);
}

TEST_F(KeptBrain, GreetsFirstAndRefusesWhatIsNoHello) {
    const auto refusal = [](hello::Proto theirs) {
        return hello::agree(hello::PROTO, {}, theirs, {}).error().text();
    };
    struct Case {
        std::string name;
        std::vector<base::Bytes> sent;
        std::optional<std::string> error;  // none: answered PONG
    };
    const std::vector<Case> cases = {
        {"ping first",
         {mw::Record(mw::rec::Ping{{1}}).to_frame(0)},
         "the first record must be a HELLO"},
        {"proto 0.7", {hello_bytes(hello::Proto{0, 7})}, refusal({0, 7})},
        {"proto 3.2", {hello_bytes(hello::Proto{3, 2})}, refusal({3, 2})},
        {"0x90 before the hello",
         {mux_proto::encode_frame(0, 0x90, std::vector<uint8_t>{1, 2}), hello_bytes(hello::PROTO),
          mw::Record(mw::rec::Ping{{1}}).to_frame(0)},
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto conn = os::pipe::PipeConn::connect(socket, 20s);
        ASSERT_TRUE(conn) << conn.error().message();
        // The brain speaks before the client has written anything.
        auto server = greeting(*conn);
        ASSERT_TRUE(server) << c.name;
        EXPECT_EQ(server->instance, instance);
        for (const auto& bytes : c.sent) ASSERT_TRUE(conn->write_all(bytes));
        auto answer = read_record(*conn);
        ASSERT_TRUE(answer) << c.name;
        if (c.error) {
            ASSERT_TRUE(answer->get_if<mw::rec::Error>()) << c.name;
            EXPECT_EQ(answer->get_if<mw::rec::Error>()->text, *c.error);
            EXPECT_FALSE(read_record(*conn)) << c.name << ": the brain closes";
        } else {
            EXPECT_EQ(*answer, mw::Record(mw::rec::Pong{{1}})) << c.name;
        }
    }
}

TEST_F(KeptBrain, AClientWaitingInTheBacklogIsGreetedByTheRestartedBrain) {
    auto first = dial();
    ASSERT_TRUE(first);
    const std::string keeper_boot = first->hello().boot_id;
    auto brain = brain_pid();
    ASSERT_TRUE(brain);
    ASSERT_EQ(::kill(*brain, SIGKILL), 0);
    ASSERT_TRUE(test_support::eventually([&] { return first->ended(); }));

    // Dialled while no brain accepts: the keeper's listener holds it.
    auto second = dial(client::Options{.client_id = "after", .greeting_wait = 30s});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->hello().boot_id, keeper_boot) << "the keeper did not restart";
    auto answer = second->call("session.subscribe", base::json::Json::object());
    ASSERT_TRUE(answer) << answer.error().message();
    auto now = brain_pid();
    ASSERT_TRUE(now);
    EXPECT_NE(*now, *brain);
}

// Everything that arrived on `stream` within `wait`, as text of its DATA.
std::string echo_until(client::Client& c, uint32_t stream, std::string_view want,
                       std::chrono::milliseconds wait = 10s) {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        auto record = c.next(stream, 200ms);
        if (!record) continue;
        if (const auto* d = record->get_if<mw::rec::Data>()) {
            seen.append(d->data.begin(), d->data.end());
            (void)c.send(stream, mw::rec::Credit{static_cast<uint32_t>(d->data.size())});
        }
    }
    return seen;
}

TEST_F(KeptBrain, TheFirstPaneIsOpenedTypedIntoAndEchoes) {
    auto c = dial(client::Options{.client_id = "typist"});
    ASSERT_TRUE(c);
    auto created = c->call("space.create", base::json::Json{{"argv", {"cat"}}}, 30s);
    ASSERT_TRUE(created) << created.error().message();
    if (created->error && created->error->code == mux_proto::ctrl::UNKNOWN_VERB) {
        GTEST_SKIP() << "space.create is not served by this brain";
    }
    auto answer = std::move(*created).into_result();
    ASSERT_TRUE(answer) << answer.error().text();
    for (const char* key : {"workspace", "tab", "root_pane", "peers"}) {
        EXPECT_TRUE(answer->contains(key)) << key;
    }
    const std::string pane = (*answer)["root_pane"]["pane_id"].get<std::string>();

    const uint32_t stream = c->open(mw::Open{pane, std::nullopt, std::nullopt, 1000, "live"});
    auto first = c->next(stream, 10s);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->get_if<mw::rec::Snapshot>()) << "a SNAPSHOT comes first";

    const uint64_t seq = c->input(stream, "hi\r");
    bool acked = false;
    std::string echo;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((!acked || echo.find("hi") == std::string::npos) &&
           std::chrono::steady_clock::now() < deadline) {
        auto record = c->next(stream, 200ms);
        if (!record) continue;
        if (const auto* a = record->get_if<mw::rec::InputAck>()) acked |= a->input_seq == seq;
        if (const auto* d = record->get_if<mw::rec::Data>())
            echo.append(d->data.begin(), d->data.end());
    }
    EXPECT_TRUE(acked);
    EXPECT_NE(echo.find("hi"), std::string::npos) << echo;

    // The same input again from another connection of the same client is
    // not typed twice; a new one is.
    auto again = dial(client::Options{.client_id = "typist"});
    ASSERT_TRUE(again);
    const uint32_t other = again->open(mw::Open{pane, std::nullopt, std::nullopt, 0, "live"});
    ASSERT_TRUE(again->next(other, 10s));
    ASSERT_TRUE(again->send(other, mw::rec::Input{seq, {'h', 'i', '\r'}}));
    ASSERT_TRUE(again->send(other, mw::rec::Input{seq + 1, {'o', 'k', '\r'}}));
    const std::string after = echo_until(*again, other, "ok");
    EXPECT_NE(after.find("ok"), std::string::npos) << after;
    EXPECT_EQ(after.find("hi"), std::string::npos) << after;
}

TEST_F(KeptBrain, AClientThatDoesNotReadIsCutOffWhileAnotherIsAnswered) {
    ::signal(SIGPIPE, SIG_IGN);
    auto idle = os::pipe::PipeConn::connect(socket, 20s);
    ASSERT_TRUE(idle) << idle.error().message();
    ASSERT_TRUE(idle->write_all(hello_bytes(hello::PROTO)));
    // Each PING is answered by a PONG as large; the answers pile up unread.
    const base::Bytes ping = mw::Record(mw::rec::Ping{base::Bytes(1 << 20, 'p')}).to_frame(0);
    constexpr size_t PINGS = 60;
    for (size_t i = 0; i < PINGS; ++i) {
        if (!idle->write_all(ping)) break;  // already cut off
    }
    auto other = dial();
    ASSERT_TRUE(other);
    auto answer = other->call("session.subscribe", base::json::Json::object());
    ASSERT_TRUE(answer) << answer.error().message();

    // What reaches the idle client is what the socket held when it was cut
    // off, then the end.
    std::vector<uint8_t> buffer(1 << 16);
    uint64_t received = 0;
    for (;;) {
        auto n = idle->read(buffer);
        if (!n || *n == 0) break;
        received += *n;
    }
    EXPECT_LT(received, uint64_t{PINGS} << 20);
    EXPECT_TRUE(test_support::eventually([&] {
        return brain_log().find("cut off: the client does not read what it is sent") !=
               std::string::npos;
    })) << brain_log();
}

TEST(ServeAlone, WithoutTheKeepersSocketsItStopsBeforeDialling) {
    test_support::TempDir home;
    const fs::path err = home.path() / "err";
    os::Fd err_fd(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    os::process::Spawn spawn;
    spawn.argv = {mux_binary().string(), "serve", "--instance", "test-alone"};
    spawn.environment = home_env(home.path());
    spawn.stdio = {-1, -1, err_fd.get()};
    auto process = os::process::spawn(spawn);
    ASSERT_TRUE(process) << process.error().message();
    ASSERT_TRUE(process->wait(60s));
    EXPECT_EQ(process->exit_code(), 1);
    EXPECT_NE(test_support::read_file(err).find(
                  "brisel-mux: the brain did not start: BRISEL_MUX_BRAIN_FD names no listening "
                  "socket of instance test-alone: a brain is started by its keeper (brisel-mux "
                  "keep), which hands it the instance's sockets"),
              std::string::npos)
        << test_support::read_file(err);
}

}  // namespace
}  // namespace brisel_mux::serve
