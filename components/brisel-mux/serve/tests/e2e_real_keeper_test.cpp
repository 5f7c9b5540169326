// The brain under the real keeper: `brisel-mux keep` starts it, it
// attaches and adopts the panes the keeper holds, and a brain that is
// killed is started again and attaches again.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "mux_proto/frame.hpp"
#include "os/fs.hpp"
#include "os/instance.hpp"
#include "os/pipe.hpp"
#include "os/process.hpp"
#include "support/brain_e2e.hpp"
#include "test_support/eventually.hpp"
#include "test_support/files.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The brains `parent` started, from /proc.
std::vector<pid_t> brains_of(pid_t parent) {
    std::vector<pid_t> out;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return out;
    while (const dirent* e = ::readdir(dir)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat(fmt::format("/proc/{}/stat", pid));
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...; comm may hold spaces, so read after ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) {
            continue;
        }
        // Only `brisel-mux serve`: the keeper has other children beside it.
        std::ifstream cmdline(fmt::format("/proc/{}/cmdline", pid));
        const std::string args((std::istreambuf_iterator<char>(cmdline)),
                               std::istreambuf_iterator<char>());
        if (args.find(std::string("\0serve\0", 7)) != std::string::npos) out.push_back(pid);
    }
    ::closedir(dir);
    return out;
}

size_t count(const std::string& text, std::string_view needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// A real keeper of a test instance under a temporary HOME, ended by its pid.
class RealKeeper {
public:
    explicit RealKeeper(std::vector<std::string> extra = {}) {
        std::vector<std::string> env = {"HOME=" + home_.path().string(), "PATH=/usr/bin:/bin"};
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
        }
        os::process::Spawn spawn;
        spawn.argv = {mux_program().string(), "keep", "--instance", INSTANCE, "--log",
                      keeper_log().string()};
        spawn.argv.insert(spawn.argv.end(), extra.begin(), extra.end());
        spawn.environment = env;
        // It logs to its file; its standard streams go nowhere.
        auto null = os::open_null(os::NullAccess::ReadWrite);
        EXPECT_TRUE(null);
        if (null) spawn.stdio = {null->get(), null->get(), null->get()};
        auto keeper = os::process::spawn(spawn);
        EXPECT_TRUE(keeper) << keeper.error().message();
        if (keeper) process_.emplace(std::move(*keeper));
    }
    ~RealKeeper() {
        if (!process_) return;
        (void)process_->terminate(1);
        process_->wait(std::nullopt);
    }

    pid_t pid() const { return process_ ? process_->pid() : 0; }
    fs::path state_dir() const {
        return home_.path() / ".local" / "state" / "brisel" / "mux" / INSTANCE;
    }
    fs::path keeper_log() const { return home_.path() / "keeper.log"; }
    std::string brain_log() const { return test_support::read_file(state_dir() / "brain.log"); }
    std::string logs() const { return brain_log() + test_support::read_file(keeper_log()); }
    size_t attached() const { return count(brain_log(), "attached: keeper"); }
    fs::path socket() const {
        auto name = os::instance::Instance::make(INSTANCE);
        return os::net::endpoints_at(*name, home_.path(), ::geteuid()).keeper;
    }
    // The one brain the keeper runs, once it runs one.
    pid_t brain() const {
        std::vector<pid_t> brains;
        test_support::eventually([&] {
            brains = brains_of(pid());
            return brains.size() == 1;
        });
        return brains.size() == 1 ? brains[0] : 0;
    }

private:
    static constexpr const char* INSTANCE = "test-real";
    test_support::TempDir home_{"brisel-rk"};
    std::optional<os::process::Process> process_;
};

// Greets the keeper at `socket` as a brain; the answer, or none.
std::optional<kp::Record> greet(os::pipe::PipeConn& conn, std::span<const uint8_t> token) {
    if (!conn.write_all(base::as_bytes(mux_proto::MAGIC_KP))) return std::nullopt;
    if (!mux_proto::read_magic(conn, mux_proto::MAGIC_KP, 256)) return std::nullopt;
    kp::Hello hello;
    hello.token.assign(token.begin(), token.end());
    hello.brain_version = "test";
    if (!conn.write_all(kp::Record(hello).to_frame())) return std::nullopt;
    auto frame = mux_proto::read_frame(conn, mux_proto::mw::MAX_PAYLOAD);
    if (!frame || !*frame) return std::nullopt;
    auto record = kp::Record::from_frame(**frame);
    if (!record || !*record) return std::nullopt;
    return **record;
}

TEST(BrainUnderTheRealKeeper, AttachesAndIsStartedAgainWhenKilled) {
    RealKeeper keeper;
    ASSERT_TRUE(test_support::eventually([&] { return keeper.attached() >= 1; })) << keeper.logs();
    const pid_t first = keeper.brain();
    ASSERT_NE(first, 0);
    test_support::EndsByPid end_first(first);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(test_support::wait_gone(first));

    EXPECT_TRUE(test_support::eventually([&] { return keeper.attached() >= 2; })) << keeper.logs();
    const pid_t second = keeper.brain();
    test_support::EndsByPid end_second(second);
    EXPECT_NE(second, first);
}

TEST(BrainUnderTheRealKeeper, AdoptsAPaneTheKeeperHeld) {
    // Any process of the user may attach, so the test can start a pane
    // between two brains.
    RealKeeper keeper({"--any-brain"});
    ASSERT_TRUE(test_support::eventually([&] { return keeper.attached() >= 1; })) << keeper.logs();
    const pid_t first = keeper.brain();
    ASSERT_NE(first, 0);
    test_support::EndsByPid end_first(first);
    const auto token =
        base::unhex_exact(test_support::read_file(keeper.state_dir() / "keeper.token"));
    ASSERT_TRUE(token);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(test_support::wait_gone(first));

    // Before the keeper starts the next brain, the test attaches and starts
    // a pane that waits for input; the keeper holds it when the test leaves.
    {
        // The keeper may not have seen the killed brain's link end yet: it
        // then refuses "another brain", as it does any brain that comes
        // early, and a brain tries again.
        std::optional<os::pipe::PipeConn> conn;
        std::optional<kp::Record> answer;
        const auto until = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            auto dialled = os::pipe::PipeConn::connect(keeper.socket(), 5s);
            ASSERT_TRUE(dialled) << dialled.error().message();
            conn.emplace(std::move(*dialled));
            answer = greet(*conn, *token);
            const auto* refused = answer ? answer->get<kp::Refused>() : nullptr;
            if (!refused || refused->words.find("another brain") == std::string::npos ||
                std::chrono::steady_clock::now() > until) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(answer && answer->get<kp::Welcome>())
            << (answer ? std::string(answer->name()) : "closed") << "\n"
            << keeper.logs();
        kp::Spawn spawn;
        spawn.pane = 7;
        spawn.argv = {"/bin/sh", "-c", "echo ready; read x"};
        spawn.cols = 80;
        spawn.rows = 24;
        spawn.console = kp::Console::Unix;
        ASSERT_TRUE(conn->write_all(kp::Record(spawn).to_frame()));
        std::string seen;
        while (seen.find("ready") == std::string::npos) {
            auto frame = mux_proto::read_frame(*conn, mux_proto::mw::MAX_PAYLOAD);
            ASSERT_TRUE(frame && *frame) << keeper.logs();
            auto record = kp::Record::from_frame(**frame);
            ASSERT_TRUE(record && *record);
            if (const auto* out = (*record)->get<kp::Output>()) {
                seen.append(out->bytes.begin(), out->bytes.end());
            }
        }
    }

    EXPECT_TRUE(test_support::eventually([&] {
        return keeper.brain_log().find("pane 7: terminal rebuilt at offset") != std::string::npos;
    })) << keeper.logs();
    EXPECT_NE(keeper.brain_log().find(", 1 panes"), std::string::npos) << keeper.logs();
    test_support::EndsByPid end_second(keeper.brain());
}

}  // namespace
}  // namespace brisel_mux::serve::testing
