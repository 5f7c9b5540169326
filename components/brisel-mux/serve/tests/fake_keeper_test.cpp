// The fake keeper itself: what it lays out, how it starts a program, and
// how it speaks KP, checked against a small client in the test.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "mux_proto/frame.hpp"
#include "support/fake_keeper.hpp"
#include "test_support/eventually.hpp"
#include "test_support/files.hpp"
#include "test_support/process.hpp"

namespace brisel_mux::serve::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- A probe the fake keeper starts in place of the brain ----

constexpr std::string_view PROBE_VAR = "BRISEL_FAKE_KEEPER_PROBE";

// "fd N: listening PATH", "fd N: not listening" or "fd N: closed".
std::string describe_fd(int fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0) {
        return fmt::format("fd {}: {}", fd, errno == EBADF ? "closed" : "no socket");
    }
    sockaddr_un addr{};
    socklen_t alen = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen);
    return fmt::format("fd {}: {} {}", fd, listening != 0 ? "listening" : "not listening",
                       addr.sun_path);
}

[[maybe_unused]] const int PROBE = [] {
    if (std::getenv(std::string(PROBE_VAR).c_str()) == nullptr) return 0;
    std::string report;
    for (int fd : {3, 4, 5, 6}) report += describe_fd(fd) + "\n";
    for (const char* name : {"HOME", "BRISEL_MUX_INSTANCE", "BRISEL_MUX_STATE_DIR",
                             "BRISEL_MUX_KEEPER_PIPE", "BRISEL_MUX_BRAIN_FD", "BRISEL_MUX_PEERS_FD",
                             "BRISEL_MUX_COMPAT_FD", "BRISEL_MUX_CANDIDATE"}) {
        const char* v = std::getenv(name);
        report += fmt::format("{}={}\n", name, v != nullptr ? v : "<unset>");
    }
    char cwd[PATH_MAX] = {};
    report += fmt::format("cwd={}\n", ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
    report += fmt::format("session leader={}\n", ::getsid(0) == ::getpid() ? "yes" : "no");
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    std::_Exit(0);
}();

TEST(FakeKeeperStart, AProgramSeesTheListenersAndTheKeepersVariables) {
    FakeKeeper keeper;
    ASSERT_TRUE(keeper.faults().empty()) << keeper.faults().front();
    ASSERT_TRUE(keeper.start_program({test_support::this_binary().string()},
                                     {std::string(PROBE_VAR) + "=1", "BRISEL_MUX_CANDIDATE=abc"}));
    ASSERT_EQ(keeper.wait_exit(), 0) << keeper.output();
    const std::string seen = keeper.output();
    const auto& p = keeper.places();
    for (const std::string& line : std::vector<std::string>{
             "fd 3: listening " + p.brain,
             "fd 4: listening " + p.peers,
             "fd 5: listening " + p.compat,
             std::string("fd 6: closed"),
             "HOME=" + keeper.home().string(),
             "BRISEL_MUX_INSTANCE=test-fake",
             "BRISEL_MUX_STATE_DIR=" + keeper.state_dir().string(),
             "BRISEL_MUX_KEEPER_PIPE=" + keeper.socket().string(),
             std::string("BRISEL_MUX_BRAIN_FD=3"),
             std::string("BRISEL_MUX_PEERS_FD=4"),
             std::string("BRISEL_MUX_COMPAT_FD=5"),
             std::string("BRISEL_MUX_CANDIDATE=abc"),
             "cwd=" + keeper.state_dir().string(),
             std::string("session leader=yes"),
         }) {
        EXPECT_NE(seen.find(line + "\n"), std::string::npos) << line << "\nin:\n" << seen;
    }
}

TEST(FakeKeeperStart, ReportsTheExitCodeAndOutputAndEndsWhatItStarted) {
    pid_t left_running = 0;
    {
        FakeKeeper keeper;
        ASSERT_TRUE(keeper.start_program({"/bin/sh", "-c", "echo gone >&2; exit 3"}));
        EXPECT_EQ(keeper.wait_exit(), 3);
        EXPECT_EQ(keeper.output(), "gone\n");

        ASSERT_TRUE(keeper.start_program({"/bin/sleep", "100"}));
        left_running = keeper.brain_pid();
        EXPECT_FALSE(keeper.wait_exit(50ms));
    }
    EXPECT_FALSE(test_support::running(left_running));
}

TEST(FakeKeeperToken, IsWrittenInEachForm) {
    struct Case {
        TokenForm form;
        bool exists;
        bool symlink;
        fs::perms mode;
        size_t size;
        bool hex;
    };
    const Case cases[] = {
        {TokenForm::Good, true, false, fs::perms(0600), 64, true},
        {TokenForm::Missing, false, false, fs::perms(0), 0, false},
        {TokenForm::Short, true, false, fs::perms(0600), 62, true},
        {TokenForm::NotHex, true, false, fs::perms(0600), 64, false},
        {TokenForm::Open, true, false, fs::perms(0644), 64, true},
        {TokenForm::Symlink, true, true, fs::perms(0600), 64, true},
    };
    FakeKeeper keeper;
    const fs::path path = keeper.state_dir() / "keeper.token";
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.form));
        keeper.write_token(c.form);
        EXPECT_EQ(fs::exists(path), c.exists);
        EXPECT_EQ(fs::is_symlink(path), c.symlink);
        if (!c.exists) continue;
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, c.mode);
        const std::string text = test_support::read_file(path);
        EXPECT_EQ(text.size(), c.size);
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef") == std::string::npos, c.hex);
    }
    keeper.write_token(TokenForm::Good);
    EXPECT_EQ(test_support::read_file(path), base::to_hex(keeper.token()));
}

// ---- A small KP client in place of the brain ----

struct Client {
    os::pipe::PipeConn conn;

    static Client dial(const FakeKeeper& keeper) {
        auto conn = os::pipe::PipeConn::connect(keeper.socket(), 5s);
        EXPECT_TRUE(conn) << conn.error().message();
        EXPECT_TRUE(conn->write_all(base::as_bytes(mux_proto::MAGIC_KP)));
        EXPECT_TRUE(mux_proto::read_magic(*conn, mux_proto::MAGIC_KP, 256));
        return Client{std::move(*conn)};
    }
    void send(const kp::Record& r) { ASSERT_TRUE(conn.write_all(r.to_frame())); }
    // The next record; none once the keeper has closed.
    std::optional<kp::Record> next() {
        auto frame = mux_proto::read_frame(conn, mux_proto::mw::MAX_PAYLOAD);
        if (!frame || !*frame) return std::nullopt;
        auto r = kp::Record::from_frame(**frame);
        if (!r || !*r) return std::nullopt;
        return **r;
    }
    // Says Hello and returns the answer.
    std::optional<kp::Record> hello(std::span<const uint8_t> token) {
        kp::Hello h;
        h.token.assign(token.begin(), token.end());
        h.brain_version = "client";
        // A keeper that closed after its magic line may fail the write.
        if (!conn.write_all(kp::Record(h).to_frame())) return std::nullopt;
        return next();
    }
};

std::string answer_name(const std::optional<kp::Record>& r) {
    if (!r) return "closed";
    if (const auto* refused = r->get<kp::Refused>()) return "Refused: " + refused->words;
    return std::string(r->name());
}

TEST(FakeKeeperLink, AnswersHellosAsScripted) {
    struct Case {
        const char* name;
        Script script;
        std::vector<std::string> answers;
    };
    Script refuse_twice;
    refuse_twice.greeting = Greeting::Refuse;
    refuse_twice.refusals = 2;
    Script always;
    always.greeting = Greeting::AlwaysRefuse;
    always.refusal = "no";
    Script output_first;
    output_first.greeting = Greeting::OutputFirst;
    Script close;
    close.greeting = Greeting::CloseAfterMagic;
    const std::string refused = "Refused: another brain is attached";
    const Case cases[] = {
        {"welcome", Script{}, {"Welcome"}},
        {"refuse twice", refuse_twice, {refused, refused, "Welcome"}},
        {"always refuse", always, {"Refused: no", "Refused: no", "Refused: no"}},
        {"output first", output_first, {"Output"}},
        {"close after magic", close, {"closed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeeper keeper(c.script);
        for (const auto& want : c.answers) {
            auto client = Client::dial(keeper);
            EXPECT_EQ(answer_name(client.hello(keeper.token())), want);
        }
        EXPECT_TRUE(keeper.faults().empty());
    }
}

TEST(FakeKeeperLink, RefusesForAWhileAfterTheFirstHello) {
    Script script;
    script.greeting = Greeting::Refuse;
    script.refuse_for = 300ms;
    FakeKeeper keeper(script);
    int refusals = 0;
    for (;;) {
        auto client = Client::dial(keeper);
        const std::string answer = answer_name(client.hello(keeper.token()));
        if (answer == "Welcome") break;
        ASSERT_EQ(answer, "Refused: another brain is attached");
        ++refusals;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(refusals, 2);
    EXPECT_EQ(keeper.refused(), refusals);
}

TEST(FakeKeeperLink, RefusesAWrongTokenAndSaysSo) {
    FakeKeeper keeper;
    auto client = Client::dial(keeper);
    Token wrong = keeper.token();
    wrong[0] ^= 1;
    EXPECT_EQ(answer_name(client.hello(wrong)), "Refused: the token does not match");
    ASSERT_EQ(keeper.faults().size(), 1u);
    EXPECT_EQ(keeper.faults()[0], "a Hello with a wrong token");
    EXPECT_FALSE(keeper.attached());
}

TEST(FakeKeeperLink, WelcomesWithItsPanesAndAnswersFetchFromCheckpointAndRing) {
    Script script;
    script.welcome.panes = {pane_record(1, 70100, 100, 50), pane_record(2, 0, 0, 0, 7)};
    PaneStore store;
    store.checkpoint_offset = 100;
    store.checkpoint = {1, 2, 3};
    store.ring_start = 50;
    store.ring.assign(70050, 'x');
    script.panes[1] = store;
    FakeKeeper keeper(script);

    auto client = Client::dial(keeper);
    auto welcome = client.hello(keeper.token());
    ASSERT_TRUE(welcome && welcome->get<kp::Welcome>());
    EXPECT_EQ(welcome->get<kp::Welcome>()->kp, kp::HIGHEST_VERSION);
    EXPECT_EQ(welcome->get<kp::Welcome>()->panes, script.welcome.panes);
    ASSERT_TRUE(keeper.wait_attached());
    ASSERT_EQ(keeper.hellos().size(), 1u);
    EXPECT_EQ(keeper.hellos()[0].brain_version, "client");

    client.send(kp::Fetch{1, 100});
    auto checkpoint = client.next();
    ASSERT_TRUE(checkpoint && checkpoint->get<kp::Checkpoint>());
    EXPECT_EQ(*checkpoint->get<kp::Checkpoint>(), (kp::Checkpoint{1, 100, {1, 2, 3}, 50}));
    // The ring from 100 to 70100, in chunks of at most 64 KiB.
    uint64_t at = 100;
    while (at < 70100) {
        auto r = client.next();
        ASSERT_TRUE(r && r->get<kp::Output>()) << answer_name(r);
        const auto& o = *r->get<kp::Output>();
        EXPECT_EQ(o.pane, 1u);
        EXPECT_EQ(o.offset, at);
        EXPECT_EQ(o.flags, kp::OUTPUT_REPLAYED);
        EXPECT_LE(o.bytes.size(), kp::MAX_CHUNK);
        at += o.bytes.size();
    }
    EXPECT_EQ(at, 70100u);

    // A pane with nothing parked answers an empty checkpoint, and a Fetch
    // below the ring's start replays from the start.
    client.send(kp::Fetch{2, 0});
    auto empty = client.next();
    ASSERT_TRUE(empty && empty->get<kp::Checkpoint>());
    EXPECT_EQ(*empty->get<kp::Checkpoint>(), (kp::Checkpoint{2, 0, {}, 0}));

    // What is parked answers the next Fetch.
    client.send(kp::Park{1, 70100, {9}, true});
    client.send(kp::Fetch{1, 70100});
    auto parked = client.next();
    ASSERT_TRUE(parked && parked->get<kp::Checkpoint>());
    EXPECT_EQ(*parked->get<kp::Checkpoint>(), (kp::Checkpoint{1, 70100, {9}, 50}));

    client.send(kp::Processed{1, 70100});
    auto processed = keeper.wait_for<kp::Processed>();
    ASSERT_TRUE(processed);
    EXPECT_EQ(processed->through, 70100u);
    const auto fetches = keeper.all<kp::Fetch>();
    ASSERT_EQ(fetches.size(), 3u);
    EXPECT_EQ(fetches[2], (kp::Fetch{1, 70100}));
    EXPECT_TRUE(keeper.faults().empty());
}

TEST(FakeKeeperLink, SendsTheTestsRecordsAndClosesTheLink) {
    FakeKeeper keeper;
    auto client = Client::dial(keeper);
    ASSERT_EQ(answer_name(client.hello(keeper.token())), "Welcome");
    ASSERT_TRUE(keeper.wait_attached());
    ASSERT_TRUE(keeper.output(4, "abc"));
    ASSERT_TRUE(keeper.output(4, "de", kp::OUTPUT_DRAINED));
    ASSERT_TRUE(keeper.send(kp::Exited{4, kp::ExitStatus{0, 0}, 5}));
    auto a = client.next(), b = client.next(), c = client.next();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a->get<kp::Output>(), (kp::Output{4, 0, 0, 0, {'a', 'b', 'c'}}));
    EXPECT_EQ(*b->get<kp::Output>(), (kp::Output{4, 3, 0, kp::OUTPUT_DRAINED, {'d', 'e'}}));
    EXPECT_EQ(c->get<kp::Exited>()->at_offset, 5u);
    EXPECT_EQ(keeper.store(4).ring.size(), 5u);

    keeper.close_link();
    EXPECT_FALSE(client.next());
    EXPECT_FALSE(keeper.attached());
    EXPECT_FALSE(keeper.send(kp::Output{4, 5, 0, 0, {'x'}}));
}

TEST(FakeKeeperLink, ReportsARecordThatDoesNotDecode) {
    FakeKeeper keeper;
    auto client = Client::dial(keeper);
    ASSERT_EQ(answer_name(client.hello(keeper.token())), "Welcome");
    ASSERT_TRUE(client.conn.write_all(mux_proto::encode_frame(0, 0x30, {})));
    EXPECT_TRUE(test_support::eventually([&] { return !keeper.faults().empty(); }));
    EXPECT_NE(keeper.faults()[0].find("kind 0x30"), std::string::npos) << keeper.faults()[0];
}

TEST(FakeKeeperLink, TheOtherEndIsAStandInProcessThatCanDieWhileTheLinkStaysOpen) {
    FakeKeeper keeper;
    auto client = Client::dial(keeper);
    ASSERT_EQ(answer_name(client.hello(keeper.token())), "Welcome");
    ASSERT_TRUE(keeper.wait_attached());
    const pid_t stand_in = keeper.keeper_pid();
    ASSERT_GT(stand_in, 0);
    EXPECT_NE(stand_in, ::getpid());
    EXPECT_EQ(client.conn.peer_pid().value_or(0), stand_in);

    keeper.kill_keeper();
    EXPECT_FALSE(test_support::running(stand_in));
    ASSERT_TRUE(keeper.send(kp::Pong{7}));
    auto pong = client.next();
    ASSERT_TRUE(pong && pong->get<kp::Pong>());
}

TEST(FakeKeeperLink, KeepsEachLinksRecordsApartAsAHandOffNeeds) {
    FakeKeeper keeper;
    auto first = Client::dial(keeper);
    ASSERT_EQ(answer_name(first.hello(keeper.token())), "Welcome");
    ASSERT_TRUE(test_support::eventually([&] { return keeper.link() == 1; }));
    auto second = Client::dial(keeper);
    ASSERT_EQ(answer_name(second.hello(keeper.token())), "Welcome");
    ASSERT_TRUE(test_support::eventually([&] { return keeper.link() == 2; }));

    first.send(kp::Ping{kp::HANDOFF_MARK});
    second.send(kp::Processed{1, 5});
    first.send(kp::Processed{1, 3});
    ASSERT_TRUE(keeper.wait_until([](const Records& r) { return r.size() == 3; }));
    EXPECT_EQ(keeper.received_on(1), (Records{kp::Ping{kp::HANDOFF_MARK}, kp::Processed{1, 3}}));
    EXPECT_EQ(keeper.received_on(2), (Records{kp::Processed{1, 5}}));

    // The latest link is the one `send` uses.
    ASSERT_TRUE(keeper.send(kp::Pong{2}));
    ASSERT_TRUE(keeper.send_on(1, kp::Pong{1}));
    EXPECT_EQ(second.next()->get<kp::Pong>()->token, 2u);
    EXPECT_EQ(first.next()->get<kp::Pong>()->token, 1u);
}

}  // namespace
}  // namespace brisel_mux::serve::testing
