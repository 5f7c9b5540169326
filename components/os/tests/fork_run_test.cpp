#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "os/packet.hpp"
#include "os/pipe.hpp"
#include "os/process.hpp"

namespace brisel_mux::os {
namespace {

using namespace std::chrono_literals;

std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// What a forked child found about itself, sent back whole.
struct Facts {
    bool leads_session = false;
    bool stray_closed = false;
    bool kept_open = false;
    bool stdin_is_null = false;
    bool ignores_term = false;
};

TEST(ForkAndRun, TheChildLeadsASessionAndHoldsOnlyWhatItKeeps) {
    auto reports = packet::pair();
    ASSERT_TRUE(reports);
    auto stray = pipe::anonymous();
    ASSERT_TRUE(stray);
    struct stat null_device {};
    ASSERT_EQ(::stat("/dev/null", &null_device), 0);
    const int report = reports->second.get();
    const int stray_fd = stray->first.get();
    const int keep[] = {report};

    auto child = process::fork_and_run(keep, [&] {
        Facts f;
        f.leads_session = ::getsid(0) == ::getpid();
        f.stray_closed = ::fcntl(stray_fd, F_GETFD) < 0 && errno == EBADF;
        f.kept_open = ::fcntl(report, F_GETFD) >= 0;
        struct stat in {};
        f.stdin_is_null = ::fstat(0, &in) == 0 && in.st_rdev == null_device.st_rdev;
        struct sigaction term {};
        f.ignores_term = ::sigaction(SIGTERM, nullptr, &term) == 0 && term.sa_handler == SIG_IGN;
        (void)packet::send(report, {reinterpret_cast<const uint8_t*>(&f), sizeof f}, -1);
    });
    ASSERT_TRUE(child) << child.error().message();
    reports->second.reset();

    Facts f;
    auto got = packet::receive(reports->first.get(), {reinterpret_cast<uint8_t*>(&f), sizeof f});
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size, sizeof f);
    EXPECT_TRUE(f.leads_session);
    EXPECT_TRUE(f.stray_closed);
    EXPECT_TRUE(f.kept_open);
    EXPECT_TRUE(f.stdin_is_null);
    EXPECT_TRUE(f.ignores_term);

    // It exits when the body returns, and its pidfd says so.
    EXPECT_TRUE(wait_readable(child->pidfd.get(), 10000ms));
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PIDFD, static_cast<id_t>(child->pidfd.get()), &info, WEXITED), 0);
    EXPECT_EQ(info.si_pid, child->pid);
    EXPECT_EQ(info.si_code, CLD_EXITED);
    EXPECT_EQ(info.si_status, 0);
}

// The shepherd's pattern: a start prepared here, launched in a forked child,
// whose pidfd comes back with the report.
TEST(ForkAndRun, APreparedStartLaunchesInTheForkedChild) {
    process::Spawn spawn;
    spawn.argv = {"/bin/sh", "-c", "exit 6"};
    auto prepared = process::Prepared::make(spawn);
    ASSERT_TRUE(prepared) << prepared.error().message();
    auto reports = packet::pair();
    ASSERT_TRUE(reports);
    const int report = reports->second.get();
    const int keep[] = {report};
    auto watcher = process::fork_and_run(keep, [&] {
        const process::Launched started = prepared->launch();
        const int32_t status = process::wait_child(started.pid);
        (void)packet::send(report, {reinterpret_cast<const uint8_t*>(&status), sizeof status},
                           started.pidfd);
    });
    ASSERT_TRUE(watcher) << watcher.error().message();
    reports->second.reset();

    int32_t status = -1;
    auto got =
        packet::receive(reports->first.get(), {reinterpret_cast<uint8_t*>(&status), sizeof status});
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->size, sizeof status);
    EXPECT_TRUE(got->fd);  // the program's pidfd
    EXPECT_EQ(process::exit_code_of(status), 6u);
    process::reap(watcher->pidfd.get(), true);
}

TEST(Prepared, RefusesWhatCannotStartBeforeAnyFork) {
    process::Spawn empty;
    EXPECT_FALSE(process::Prepared::make(empty));

    process::Spawn missing;
    missing.argv = {"no-such-program-here"};
    missing.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
    auto refused = process::Prepared::make(missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "cannot start no-such-program-here: not found on PATH");

    process::Spawn found;
    found.argv = {"sh"};
    found.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
    auto made = process::Prepared::make(found);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->program() == "/usr/bin/sh" || made->program() == "/bin/sh")
        << made->program();
}

TEST(Prepared, AFailedLaunchSaysHowFarItGot) {
    process::Spawn spawn;
    spawn.argv = {"/bin/true"};
    spawn.cwd = "/no/such/folder";
    auto prepared = process::Prepared::make(spawn);
    ASSERT_TRUE(prepared);
    const process::Launched launched = prepared->launch();
    ASSERT_TRUE(launched.failed);
    EXPECT_EQ(*launched.failed, process::StartStage::Cwd);
    EXPECT_EQ(launched.error, ENOENT);
    EXPECT_EQ(launched.pidfd, -1);
    const base::Error error = prepared->failure(launched);
    EXPECT_EQ(error.kind(), base::ErrorKind::NotFound);
    EXPECT_EQ(error.message(),
              std::string("cannot start /bin/true in /no/such/folder: ") + std::strerror(ENOENT));
}

TEST(Processes, ExitCodeOfAWaitStatus) {
    struct Case {
        int status;
        std::optional<uint32_t> code;
    };
    for (const Case& c :
         {Case{W_EXITCODE(0, 0), 0u}, Case{W_EXITCODE(7, 0), 7u},
          Case{W_EXITCODE(0, SIGKILL), 128u + SIGKILL}, Case{W_STOPCODE(SIGSTOP), std::nullopt}}) {
        EXPECT_EQ(process::exit_code_of(c.status), c.code) << c.status;
    }
}

TEST(Processes, SignalThroughAPidfdOfAnEndedProcessSaysSo) {
    process::Spawn spawn;
    spawn.argv = {"/bin/true"};
    auto child = process::spawn(spawn);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait(std::nullopt));  // collected
    auto sent = process::signal_pidfd(child->pidfd(), SIGTERM);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().os_code(), ESRCH);
}

TEST(Packet, AMessageComesWholeWithItsDescriptor) {
    auto link = packet::pair();
    ASSERT_TRUE(link);
    auto carried = pipe::anonymous();
    ASSERT_TRUE(carried);
    ASSERT_TRUE(packet::send(link->first.get(), bytes_of("report"), carried->second.get()));
    ASSERT_TRUE(packet::send(link->first.get(), bytes_of("a longer report"), -1));

    std::array<uint8_t, 16> buf{};
    auto first = packet::receive(link->second.get(), buf);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), first->size), "report");
    EXPECT_FALSE(first->cut);
    ASSERT_TRUE(first->fd);
    // The descriptor that came is the pipe's write end.
    carried->second.reset();
    ASSERT_EQ(::write(first->fd.get(), "x", 1), 1);
    char c = 0;
    ASSERT_EQ(::read(carried->first.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');

    // A message longer than the buffer is marked cut, not split.
    std::array<uint8_t, 4> small{};
    auto second = packet::receive(link->second.get(), small);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->cut);
    EXPECT_FALSE(second->fd);

    link->first.reset();
    auto end = packet::receive(link->second.get(), buf);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->size, 0u);
}

}  // namespace
}  // namespace brisel_mux::os
