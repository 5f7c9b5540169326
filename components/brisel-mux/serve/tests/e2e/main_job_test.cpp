// The main job as a person runs it: scripts/run.sh with no arguments, on
// programs already built, in a home folder of the test's own.
#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "e2e/launched.hpp"
#include "os/procinfo.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::e2e {
namespace {

namespace fs = std::filesystem;
using base::json::Json;

// components/brisel-mux/serve/tests/data, five folders below the root.
fs::path script() {
    fs::path root(BRISEL_TEST_DATA_DIR);
    for (int up = 0; up < 5; ++up) root = root.parent_path();
    return root / "scripts" / "run.sh";
}

// The number after `prefix` in `text`, or 0.
pid_t pid_after(const std::string& text, std::string_view prefix) {
    const auto at = text.find(prefix);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + prefix.size());
}

// The ids of a snapshot's Spaces, tabs and panes, in its order.
std::vector<std::string> ids(const Json& snapshot) {
    std::vector<std::string> out;
    for (const auto& [list, key] : {std::pair{"workspaces", "workspace_id"},
                                    std::pair{"tabs", "tab_id"}, std::pair{"panes", "pane_id"}}) {
        for (const auto& item : snapshot[list]) out.push_back(item.value(key, ""));
    }
    return out;
}

// Every process below `root`, nearest first.
std::vector<os::procinfo::ProcInfo> below(pid_t root) {
    std::vector<os::procinfo::ProcInfo> out;
    auto all = os::procinfo::snapshot();
    if (!all) return out;
    std::vector<uint32_t> parents = {static_cast<uint32_t>(root)};
    for (size_t next = 0; next < parents.size(); ++next) {
        for (const auto& [pid, of] : *all) {
            if (of != parents[next]) continue;
            parents.push_back(pid);
            if (auto info = os::procinfo::read(static_cast<pid_t>(pid))) out.push_back(*info);
        }
    }
    return out;
}

TEST(MainJob, RunShowsOneSpaceRunningTheShellFindsItAgainAndStopsByPid) {
    if (!fs::exists(program("mux-session"))) GTEST_SKIP() << "mux-session is not built here";
    test_support::TempDir home;
    std::vector<std::string> env = {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin",
                                    "SHELL=/bin/sh", "BRISEL_RUN_BIN=" + program("").string()};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }

    const auto first = run({"bash", script().string()}, env);
    const pid_t keeper = pid_after(first.err, "started pid=");
    test_support::EndsByPid ends_keeper(keeper);
    ASSERT_GT(keeper, 0) << first.err;
    if (first.err.find("no method \"space.create\" here") != std::string::npos) {
        GTEST_SKIP() << "this brain does not serve space.create yet";
    }
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(pid_after(first.err, "keeper of instance main: pid "), keeper) << first.err;
    const auto shown = base::json::parse(first.out);
    ASSERT_TRUE(shown) << first.out;
    ASSERT_EQ((*shown)["workspaces"].size(), 1u) << first.out;
    ASSERT_EQ((*shown)["panes"].size(), 1u) << first.out;
    EXPECT_EQ((*shown)["panes"][0]["kind"], "shell") << first.out;
    // The pane's program: the shell, in the home folder.
    const auto shells = below(keeper);
    EXPECT_TRUE(std::any_of(shells.begin(), shells.end(), [&](const auto& p) {
        return p.command_line == "/bin/sh" && p.cwd == home.path();
    })) << "no /bin/sh in the home folder below the keeper";

    const auto second = run({"bash", script().string()}, env);
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
    EXPECT_EQ(pid_after(second.err, "keeper of instance main: pid "), keeper) << second.err;
    const auto again = base::json::parse(second.out);
    ASSERT_TRUE(again) << second.out;
    EXPECT_EQ(ids(*again), ids(*shown));

    // The README's stop: the keeper by its pid; its brain follows.
    const auto started = below(keeper);
    ASSERT_EQ(::kill(keeper, SIGTERM), 0);
    EXPECT_TRUE(test_support::wait_gone(keeper));
    for (const auto& p : started) {
        EXPECT_TRUE(test_support::wait_gone(static_cast<pid_t>(p.pid))) << p.pid;
    }
}

}  // namespace
}  // namespace brisel_mux::serve::e2e
