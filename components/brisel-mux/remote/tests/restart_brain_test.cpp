#include "brisel_mux/restart_brain.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/files.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::restart_brain {
namespace {

using namespace std::string_literals;

std::vector<uint8_t> block(int32_t argc, std::string rest) {
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &argc, 4);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

TEST(SplitProcargs2, Cases) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::optional<ProcArgs> want;
    };
    const Case cases[] = {
        {{1, 0, 0}, std::nullopt},
        {block(0, "/bin/x\0x\0"s), std::nullopt},
        {block(-1, "/bin/x\0x\0"s), std::nullopt},
        {block(1, "/bin/x"s), std::nullopt},              // ends inside the path
        {block(2, "/bin/x\0\0\0x\0ser"s), std::nullopt},  // ends inside an argument
        {block(1, "/bin/x\0\0\0\0x\0"s), ProcArgs{"x\0"s, ""}},
        {block(2, "/p\0\0x\0serve\0A=1\0\0\0B=2\0tail"s), ProcArgs{"x\0serve\0"s, "A=1\0B=2\0"s}},
        {block(1, "/p\0x\0\0\0"s), ProcArgs{"x\0"s, ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_procargs2(c.bytes), c.want);
}

TEST(Judge, Cases) {
    struct Case {
        std::string args, env;
        Verdict want;
    };
    const Case cases[] = {
        {"brisel-mux\0"s, "BRISEL_MUX_INSTANCE=t\0"s, Verdict::NotBrain},
        {"brisel-mux\0serve2\0"s, "BRISEL_MUX_INSTANCE=t\0"s, Verdict::NotBrain},
        {"brisel-mux\0Serve\0"s, "BRISEL_MUX_INSTANCE=t\0"s, Verdict::NotBrain},
        {""s, ""s, Verdict::NotBrain},
        {"x\0serve\0"s, "A=1\0BRISEL_MUX_INSTANCE=t\0"s, Verdict::Brain},
        {"x\0serve\0--instance\0t\0"s, "BRISEL_MUX_INSTANCE=t\0BRISEL_MUX_INSTANCE=t\0"s,
         Verdict::Brain},
        {"x\0serve\0"s, "BRISEL_MUX_INSTANCE=t\0BRISEL_MUX_INSTANCE=u\0"s, Verdict::OtherInstance},
        {"x\0serve\0"s, "BRISEL_MUX_INSTANCE=u\0BRISEL_MUX_INSTANCE=t\0"s, Verdict::OtherInstance},
        {"x\0serve\0"s, "BRISEL_MUX_INSTANCE=tt\0"s, Verdict::OtherInstance},
        {"x\0serve\0"s, "A=1\0"s, Verdict::OtherInstance},
        {"x\0serve\0"s, ""s, Verdict::OtherInstance},
    };
    for (const auto& c : cases) EXPECT_EQ(judge(c.args, c.env, "t"), c.want) << c.args << c.env;
}

TEST(Judge, Procargs2HidesAServeWithoutEnvironment) {
    EXPECT_EQ(judge_procargs2(block(2, "/p\0x\0serve\0"s), "t"), Verdict::Hidden);
    EXPECT_EQ(judge_procargs2(block(2, "/p\0x\0serve\0A=1\0"s), "t"), Verdict::OtherInstance);
    EXPECT_EQ(judge_procargs2(block(2, "/p\0x\0serve\0BRISEL_MUX_INSTANCE=t\0"s), "t"),
              Verdict::Brain);
    EXPECT_EQ(judge_procargs2(block(1, "/p\0x\0"s), "t"), Verdict::NotBrain);
    EXPECT_EQ(judge_procargs2(block(0, "/p\0x\0serve\0"s), "t"), Verdict::NotBrain);
}

TEST(Verdict, Words) {
    EXPECT_EQ(Verdict(Verdict::Brain).words(42, "t"), "process 42 is the brain of instance `t`");
    EXPECT_EQ(Verdict(Verdict::NotBrain).words(42, "secret"),
              "process 42 is no brain: it does not run as `brisel-mux serve` (the keeper, a pane "
              "or another program), and is left alone");
    EXPECT_EQ(Verdict(Verdict::OtherInstance).words(7, "t"),
              "process 7 is a `serve`, but not the brain of instance `t`, and is left alone");
    EXPECT_EQ(Verdict(Verdict::Hidden).words(4294967295u, "t"),
              "process 4294967295 is a `serve`, but the system does not show its environment, so "
              "whether it is the brain of instance `t` cannot be told, and it is left alone");
}

// A live process started as (program, "serve"): `cat` blocked opening a
// FIFO named serve.
pid_t spawn(const std::filesystem::path& dir, std::vector<std::string> argv,
            std::vector<std::string> env) {
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    for (auto& s : env) e.push_back(s.data());
    a.push_back(nullptr);
    e.push_back(nullptr);
    const std::string old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), e.data());
    std::filesystem::current_path(old);
    return rc == 0 ? pid : 0;
}

Verdict judge_live(pid_t pid, std::string_view instance) {
    const std::string proc = "/proc/" + std::to_string(pid);
    return judge(test_support::read_file(proc + "/cmdline"),
                 test_support::read_file(proc + "/environ"), instance);
}

TEST(Judge, LiveProcesses) {
    test_support::TempDir dir("judge");
    ASSERT_EQ(::mkfifo((dir.path() / "serve").c_str(), 0600), 0);
    const pid_t brain =
        spawn(dir.path(), {"cat", "serve"}, {"PATH=/usr/bin:/bin", "BRISEL_MUX_INSTANCE=t"});
    ASSERT_GT(brain, 0);
    test_support::EndsByPid end_brain(brain);
    const pid_t other = spawn(dir.path(), {"sleep", "30"}, {"BRISEL_MUX_INSTANCE=t"});
    ASSERT_GT(other, 0);
    test_support::EndsByPid end_other(other);
    // The exec may not have happened yet: wait until the command line is cat's.
    ASSERT_TRUE(test_support::eventually([&] {
        return test_support::read_file("/proc/" + std::to_string(brain) + "/cmdline") ==
               "cat\0serve\0"s;
    }));
    ASSERT_TRUE(test_support::eventually([&] {
        return test_support::read_file("/proc/" + std::to_string(other) + "/cmdline") ==
               "sleep\0"
               "30\0"s;
    }));
    EXPECT_EQ(judge_live(brain, "t"), Verdict::Brain);
    EXPECT_EQ(judge_live(brain, "u"), Verdict::OtherInstance);
    EXPECT_EQ(judge_live(other, "t"), Verdict::NotBrain);
    EXPECT_EQ(judge_live(::getpid(), "t"), Verdict::NotBrain);
}

}  // namespace
}  // namespace brisel_mux::restart_brain
