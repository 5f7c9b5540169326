// The brain under the real keeper: `brisel-mux keep` starts it, it
// attaches, and a brain that is killed is started again and attaches again.
#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// The children of `parent`, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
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
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            out.push_back(pid);
        }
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

TEST(BrainUnderTheRealKeeper, AttachesAndIsStartedAgainWhenKilled) {
    test_support::TempDir home("brisel-rk");
    const std::string instance = "test-real";
    const fs::path state_dir = home.path() / ".local" / "state" / "brisel" / "mux" / instance;
    const fs::path keeper_log = home.path() / "keeper.log";
    std::vector<std::string> env = {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    os::process::Spawn spawn;
    spawn.argv = {mux_program().string(), "keep", "--instance", instance, "--log",
                  keeper_log.string()};
    spawn.environment = env;
    auto keeper = os::process::spawn(spawn);
    ASSERT_TRUE(keeper) << keeper.error().message();
    const pid_t keeper_pid = keeper->pid();
    struct EndKeeper {
        os::process::Process& p;
        ~EndKeeper() {
            (void)p.terminate(1);
            p.wait(std::nullopt);
        }
    } end_keeper{*keeper};

    const fs::path brain_log = state_dir / "brain.log";
    auto attached_count = [&] {
        return count(test_support::read_file(brain_log), "attached: keeper");
    };
    ASSERT_TRUE(test_support::eventually([&] { return attached_count() >= 1; }))
        << test_support::read_file(brain_log) << test_support::read_file(keeper_log);

    std::vector<pid_t> brains = children_of(keeper_pid);
    ASSERT_EQ(brains.size(), 1u);
    test_support::EndsByPid first(brains[0]);
    ASSERT_EQ(::kill(brains[0], SIGKILL), 0);
    ASSERT_TRUE(test_support::wait_gone(brains[0]));

    EXPECT_TRUE(test_support::eventually([&] { return attached_count() >= 2; }))
        << test_support::read_file(brain_log) << test_support::read_file(keeper_log);
    brains = children_of(keeper_pid);
    ASSERT_EQ(brains.size(), 1u);
    test_support::EndsByPid second(brains[0]);
}

}  // namespace
}  // namespace brisel_mux::serve::testing
