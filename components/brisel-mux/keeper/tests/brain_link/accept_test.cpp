#include "brisel_mux/keeper/brain_link/accept.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>

#include <gtest/gtest.h>

#include "support/e2e_support.hpp"

namespace brisel_mux::keeper {
namespace {

namespace fs = std::filesystem;
namespace kp = mux_proto::kp;
using e2e::describe;
using e2e::greet;
using e2e::hello_with;
using e2e::Home;
using e2e::KeeperProcess;

Token sample_token() {
    Token t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(i * 7 + 1);
    return t;
}

TEST(KpGreeting, HelloChecksInOrder) {
    const Token token = sample_token();
    base::Bytes shorter(token.begin(), token.end() - 1);
    base::Bytes flipped(token.begin(), token.end());
    flipped[31] ^= 1;
    struct Case {
        const char* name;
        base::Bytes token;
        uint16_t lo, hi;
        base::Bytes candidacy;
        std::string want;  // the refusal, or "kp=N"
    };
    const base::Bytes right(token.begin(), token.end());
    const Case cases[] = {
        {"right", right, 1, 5, {}, "kp=5"},
        {"older brain", right, 1, 3, {}, "kp=3"},
        {"newer brain", right, 2, 9, {}, "kp=5"},
        {"one byte short", shorter, 1, 5, {}, "wrong token"},
        {"last bit flipped", flipped, 1, 5, {}, "wrong token"},
        {"empty", {}, 1, 5, {}, "wrong token"},
        {"too new",
         right,
         6,
         8,
         {},
         "no KP version in common: the brain speaks 6..=8, this keeper 1..=5"},
        {"candidate on KP4",
         right,
         1,
         4,
         {1},
         "live upgrade candidate requires KP5; serving brain remains unchanged"},
        {"candidate on KP5", right, 1, 5, {1}, "kp=5"},
    };
    for (const auto& c : cases) {
        kp::Hello hello;
        hello.token = c.token;
        hello.kp_min = c.lo;
        hello.kp_max = c.hi;
        hello.candidacy = c.candidacy;
        auto got = check_hello(hello, token);
        EXPECT_EQ(got ? "kp=" + std::to_string(got->kp) : got.error(), c.want) << c.name;
    }
}

Token token_of(const Home& home, std::string_view instance) {
    auto token = read_token(home.state_dir(instance));
    EXPECT_TRUE(token) << token.error().message();
    return token ? *token : Token{};
}

std::string answer(const fs::path& socket, const kp::Hello& hello) {
    auto got = greet(socket, hello);
    return got ? describe(*got) : "error: " + got.error();
}

TEST(KpAcceptance, OnlyTheBrainTheKeeperStartedIsWelcomed) {
    Home home;
    KeeperProcess keeper(home, "test-kp", {"--brain", e2e::this_binary().string()},
                         {"BRISEL_E2E_ROLE=brain", "CLAUDECODE=1", "BRISEL_MUX_CANDIDATE=x"});
    ASSERT_TRUE(keeper.serving()) << keeper.log();

    // The supervised brain greets with the token it read and is attached,
    // with the brain's environment contract.
    const fs::path out = home.state_dir("test-kp") / e2e::BRAIN_OUT;
    ASSERT_TRUE(e2e::eventually([&] {
        return e2e::read_file(out).find("answer=") != std::string::npos;
    })) << keeper.log();
    const std::string brain = e2e::read_file(out);
    EXPECT_NE(brain.find("answer=Welcome kp=5 version=0.3.5 boot=32\n"), std::string::npos)
        << brain << keeper.log();
    EXPECT_NE(brain.find("instance=test-kp\n"), std::string::npos);
    EXPECT_NE(brain.find("pipe=" + keeper.socket().string() + "\n"), std::string::npos);
    EXPECT_NE(brain.find("candidate=<unset>\n"), std::string::npos);
    EXPECT_NE(brain.find("claudecode=<unset>\n"), std::string::npos);
    EXPECT_NE(keeper.log().find("brain 1 attached (version e2e, KP 5)"), std::string::npos);

    // Any other process of the user that knows the token is no brain.
    const Token token = token_of(home, "test-kp");
    EXPECT_EQ(answer(keeper.socket(), hello_with(token)),
              "Refused: pid " + std::to_string(::getpid()) + " is not a brain this keeper started");
    // A wrong token is refused as such, whoever sends it.
    Token wrong = token;
    wrong[0] ^= 0xff;
    EXPECT_EQ(answer(keeper.socket(), hello_with(wrong)), "Refused: wrong token");
    EXPECT_NE(keeper.log().find("refusing a brain: wrong token"), std::string::npos);
    // The keeper logs the end after the refusal is on its way.
    EXPECT_TRUE(e2e::eventually([&] {
        return keeper.log().find("a KP connection ended: wrong token") != std::string::npos;
    }));
}

TEST(KpAcceptance, RefusalsCarryTheirReasonsOverTheSocket) {
    Home home;
    KeeperProcess keeper(home, "test-any", {"--no-brain", "--any-brain"});
    ASSERT_TRUE(keeper.serving()) << keeper.log();
    const Token token = token_of(home, "test-any");

    kp::Hello short_token = hello_with(std::span(token).first(31));
    EXPECT_EQ(answer(keeper.socket(), short_token), "Refused: wrong token");
    kp::Hello too_new = hello_with(token);
    too_new.kp_min = 6;
    too_new.kp_max = 8;
    EXPECT_EQ(answer(keeper.socket(), too_new),
              "Refused: no KP version in common: the brain speaks 6..=8, this keeper 1..=5");
    kp::Hello wide = hello_with(token);
    wide.kp_min = 2;
    wide.kp_max = 9;

    // While one brain is attached, a second serving brain is refused.
    std::string second;
    auto first =
        e2e::greet_and_hold(keeper.socket(), wide, [&](const kp::Record&, os::pipe::PipeConn&) {
            second = answer(keeper.socket(), hello_with(token));
        });
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(describe(*first), "Welcome kp=5 version=0.3.5 boot=32");
    EXPECT_EQ(second, "Refused: another brain is attached");
    // Once the first has gone, the next brain attaches, numbered past the
    // refused one (and past any refused while the first was still leaving).
    EXPECT_TRUE(e2e::eventually(
        [&] { return answer(keeper.socket(), hello_with(token)).starts_with("Welcome"); }));
    const std::string log = keeper.log();
    EXPECT_EQ(log.find("brain 2 attached"), std::string::npos) << log;
    EXPECT_NE(log.rfind(" attached (version e2e, KP 5)"), log.find(" attached (version e2e, KP 5)"))
        << log;
}

TEST(KpAcceptance, AFirstRecordOtherThanHelloIsRefused) {
    Home home;
    KeeperProcess keeper(home, "test-first", {"--no-brain", "--any-brain"});
    ASSERT_TRUE(keeper.serving()) << keeper.log();
    auto conn = os::pipe::PipeConn::connect(keeper.socket(), std::chrono::seconds(5));
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->write_all(base::as_bytes(mux_proto::MAGIC_KP)));
    ASSERT_TRUE(mux_proto::read_magic(*conn, mux_proto::MAGIC_KP, 256));
    ASSERT_TRUE(conn->write_all(kp::Record(kp::Ping{}).to_frame()));
    auto frame = mux_proto::read_frame(*conn, mux_proto::mw::MAX_PAYLOAD);
    ASSERT_TRUE(frame && *frame);
    auto record = kp::Record::from_frame(**frame);
    ASSERT_TRUE(record && *record);
    EXPECT_EQ(describe(**record), "Refused: the first record must be a Hello");
}

// A client that never writes the magic line is dropped after 257 bytes,
// without a record.
TEST(KpAcceptance, NoiseInsteadOfTheMagicLineIsDropped) {
    Home home;
    KeeperProcess keeper(home, "test-noise", {"--no-brain", "--any-brain"});
    ASSERT_TRUE(keeper.serving()) << keeper.log();
    auto conn = os::pipe::PipeConn::connect(keeper.socket(), std::chrono::seconds(5));
    ASSERT_TRUE(conn);
    ASSERT_TRUE(mux_proto::read_magic(*conn, mux_proto::MAGIC_KP, 256));
    ASSERT_TRUE(conn->write_all(base::Bytes(257, 'x')));
    uint8_t byte;
    auto n = conn->read(std::span(&byte, 1));
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
}

// A process of another user reaches the socket only when the folders let
// it; even then it is closed without a byte.
TEST(KpAcceptance, AClientOfAnotherUserIsClosedWithoutAByte) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another uid";
    Home home;
    KeeperProcess keeper(home, "test-uid", {"--no-brain", "--any-brain"});
    ASSERT_TRUE(keeper.serving()) << keeper.log();
    for (fs::path p = keeper.socket().parent_path(); p != home.path().parent_path();
         p = p.parent_path()) {
        ::chmod(p.c_str(), 0755);
    }
    ::chmod(keeper.socket().c_str(), 0666);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, keeper.socket().c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(test_support::run_in_child([&] {
                  if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
                  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                      return 11;
                  char c;
                  return ::read(fd, &c, 1) == 0 ? 0 : 12;
              }),
              0);
}

}  // namespace
}  // namespace brisel_mux::keeper
