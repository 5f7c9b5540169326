#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "brisel_mux/serve/run/attach.hpp"
#include "link_support.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::run {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// What the scripted keeper answers a Hello with on its Nth connection (from
// 0), at the clock's time; none closes the connection after the magic line.
using Script = std::function<std::optional<kp::Record>(int attempt, base::MonoTime now)>;

// A keeper socket in a temporary folder that answers each connection as its
// script says, and keeps the Hellos it got.
class ScriptedKeeper {
public:
    ScriptedKeeper(Script script, base::Clock& clock) : script_(std::move(script)), clock_(clock) {
        path_ = (dir_.path() / "keeper.sock").string();
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedKeeper() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    const std::string& path() const { return path_; }
    int attempts() const { return attempts_; }
    std::vector<kp::Hello> hellos() {
        std::lock_guard lock(mu_);
        return hellos_;
    }

private:
    void serve() {
        for (;;) {
            const int raw = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (raw < 0) return;
            auto conn = os::pipe::PipeConn::adopt(os::Fd(raw));
            if (!conn) return;
            if (!mux_proto::read_magic(*conn, mux_proto::MAGIC_KP, 256)) continue;
            auto hello = next_record(*conn);
            if (hello && hello->get<kp::Hello>()) {
                std::lock_guard lock(mu_);
                hellos_.push_back(*hello->get<kp::Hello>());
            }
            (void)conn->write_all(base::as_bytes(mux_proto::MAGIC_KP));
            if (auto answer = script_(attempts_++, clock_.now())) {
                (void)conn->write_all(answer->to_frame());
            }
        }
    }

    Script script_;
    base::Clock& clock_;
    test_support::TempDir dir_{"brisel-attach"};
    std::string path_;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<int> attempts_{0};
    std::mutex mu_;
    std::vector<kp::Hello> hellos_;
};

const base::Bytes TOKEN(32, 0xab);

kp::Record welcome() {
    return kp::Welcome{.kp = 5, .keeper_version = "0.3.5", .boot_id = "b", .keeper_sha = "abc"};
}

TEST(Attach, GreetsWithTheTokenAndGetsTheWelcome) {
    JumpClock clock;
    ScriptedKeeper keeper([](int, base::MonoTime) { return welcome(); }, clock);
    auto attached = attach(keeper.path(), TOKEN, {}, clock);
    ASSERT_TRUE(attached) << attached.error().message();
    EXPECT_EQ(kp::Record(attached->welcome), welcome());
    ASSERT_EQ(keeper.hellos().size(), 1u);
    const auto hello = keeper.hellos()[0];
    EXPECT_EQ(hello.token, TOKEN);
    EXPECT_EQ(hello.kp_min, 1);
    EXPECT_EQ(hello.kp_max, 5);
    EXPECT_EQ(hello.brain_version, "0.3.5");
    EXPECT_TRUE(hello.candidacy.empty());
}

TEST(Attach, AKeeperThatStillServesAnotherBrainIsAskedAgain) {
    JumpClock clock;
    const auto start = clock.now();
    ScriptedKeeper keeper(
        [start](int, base::MonoTime now) -> std::optional<kp::Record> {
            if (now - start < 3s) return kp::Refused{"another brain is attached"};
            return welcome();
        },
        clock);
    auto attached = attach(keeper.path(), TOKEN, {}, clock);
    ASSERT_TRUE(attached) << attached.error().message();
    EXPECT_EQ(keeper.attempts(), 31);  // every 100 ms for 3 s, then once more
}

struct Failing {
    const char* name;
    Script script;
    std::string error;                // a prefix of the error
    std::chrono::milliseconds after;  // at least this long on the clock
};

TEST(Attach, FailuresSayWhy) {
    const std::vector<Failing> cases = {
        {"always another brain",
         [](int, base::MonoTime) { return kp::Record(kp::Refused{"another brain is attached"}); },
         "the keeper refused: another brain is attached", 5000ms},
        {"refused for good",
         [](int, base::MonoTime) { return kp::Record(kp::Refused{"bad token"}); },
         "the keeper refused: bad token", 0ms},
        {"closes after its magic", [](int, base::MonoTime) { return std::optional<kp::Record>(); },
         "the keeper closed the pipe before its Welcome", 0ms},
        {"output first",
         [](int, base::MonoTime) { return kp::Record(kp::Output{.pane = 3, .offset = 9}); },
         "the keeper's first record: Output", 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JumpClock clock;
        const auto start = clock.now();
        ScriptedKeeper keeper(c.script, clock);
        auto attached = attach(keeper.path(), TOKEN, {}, clock);
        ASSERT_FALSE(attached);
        EXPECT_EQ(attached.error().message().rfind(c.error, 0), 0u) << attached.error().message();
        EXPECT_GE(clock.now() - start, c.after);
        EXPECT_LT(clock.now() - start, c.after + 200ms);
    }
}

TEST(Attach, NoKeeperAtThePathCannotBeReached) {
    JumpClock clock;
    test_support::TempDir dir("brisel-attach");
    AttachLimits limits;
    limits.connect_for = 300ms;
    auto attached = attach((dir.path() / "none.sock").string(), TOKEN, {}, clock, limits);
    ASSERT_FALSE(attached);
    EXPECT_EQ(attached.error().message().rfind("cannot reach the keeper: ", 0), 0u)
        << attached.error().message();
}

TEST(BuildText, NamesTheKeeperBuildShortly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "not named"},
        {"abcdef", "abcdef"},
        {"abcdefgh", "abcdefgh"},
        {std::string(40, 'a'), "aaaaaaaa"},
        {std::string(64, 'f'), "ffffffff"},
        {"abcdefg\xc3\xa9z", "abcdefg\xc3\xa9z"},  // byte 8 inside a character
    };
    for (const auto& [sha, shown] : cases) EXPECT_EQ(build_text(sha), shown) << sha;
}

TEST(Describe, NamesTheKindAndItsFields) {
    EXPECT_EQ(describe(kp::Output{.pane = 3, .offset = 9, .bytes = base::Bytes(4, 'x')}),
              "Output { pane: 3, offset: 9, bytes: 4 }");
    EXPECT_EQ(describe(kp::Superseded{}), "Superseded");
}

}  // namespace
}  // namespace brisel_mux::serve::run
