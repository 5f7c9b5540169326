#include "test_support/process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

namespace test_support {
namespace {

using namespace std::chrono_literals;

TEST(TestSupportChild, GivesTheBodysExitCodeAndNoneForASignal) {
    EXPECT_EQ(run_in_child([] { return 0; }), 0);
    EXPECT_EQ(run_in_child([] { return 7; }), 7);
    // The child is a copy: what it changes stays in it.
    int seen = 1;
    EXPECT_EQ(run_in_child([&] {
                  seen = 2;
                  return seen;
              }),
              2);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(run_in_child([] {
                  ::kill(::getpid(), SIGKILL);
                  return 0;
              }),
              std::nullopt);
}

// A child that runs until its pipe is closed.
struct Waiting {
    pid_t pid = -1;
    int release = -1;
    Waiting() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[1]);
            char c;
            ::_exit(static_cast<int>(::read(fds[0], &c, 1)));
        }
        ::close(fds[0]);
        release = fds[1];
    }
    void let_go() {
        if (release >= 0) ::close(release);
        release = -1;
    }
    // The wait status once reaped.
    int reap() {
        let_go();
        int status = 0;
        if (pid > 0) ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    ~Waiting() { reap(); }
};

TEST(TestSupportProcesses, ARunningChildIsSeenToEndThroughItsPidfd) {
    Waiting child;
    ASSERT_GT(child.pid, 0);
    EXPECT_TRUE(running(child.pid));
    EXPECT_FALSE(wait_gone(child.pid, 20ms));
    child.let_go();
    EXPECT_TRUE(wait_gone(child.pid));
    // Ended but not yet reaped: gone all the same.
    EXPECT_FALSE(running(child.pid));
    const int status = child.reap();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TestSupportProcesses, EndsByPidKillsItsProcessWhenItGoes) {
    Waiting child;
    ASSERT_GT(child.pid, 0);
    { EndsByPid ends(child.pid); }
    EXPECT_FALSE(running(child.pid));
    const int status = child.reap();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // One that never got a pid does nothing.
    { EndsByPid none; }
}

TEST(TestSupportProcesses, ThisBinaryIsTheTestProgram) {
    EXPECT_EQ(this_binary().filename(), "test_support_tests");
}

}  // namespace
}  // namespace test_support
