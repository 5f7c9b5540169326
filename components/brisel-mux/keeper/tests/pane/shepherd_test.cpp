#include "brisel_mux/keeper/pane/shepherd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "brisel_mux/keeper/handoff/transport.hpp"
#include "os/pty.hpp"
#include "test_support/process.hpp"

namespace brisel_mux::keeper::shepherd {
namespace {

namespace kh = mux_proto::kh;
using namespace std::chrono_literals;
using os::Fd;

Start sh(std::string script, const os::pty::Pty* pty = nullptr) {
    Start s;
    s.argv = {"/bin/sh", "-c", std::move(script)};
    s.pty = pty;
    return s;
}

// Reads the terminal until `want` has appeared or 10 s have passed.
std::string read_until(int master, const std::string& want) {
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
    }
    return seen;
}

TEST(Shepherd, ReportsHowTheProgramEnded) {
    struct Case {
        std::string script;
        uint32_t code;
    };
    for (const Case& c : {Case{"exit 7", 7}, Case{"exit 0", 0}, Case{"kill -9 $$", 128 + 9}}) {
        auto child = Shepherded::start(sh(c.script));
        ASSERT_TRUE(child) << child.error().message();
        EXPECT_GT(child->pid(), 0);
        auto status = child->wait(10000ms);
        ASSERT_TRUE(status) << c.script;
        EXPECT_EQ(status->code, c.code) << c.script;
        EXPECT_EQ(child->wait(0ms), status);  // asked again, the same
    }
}

TEST(Shepherd, StartsTheProgramFileGivenWithTheFirstWordItWasGiven) {
    auto pty = os::pty::Pty::open(80, 24);
    ASSERT_TRUE(pty);
    Start s;
    // The first word is not looked up when the program file is given.
    s.argv = {"no-such-word", "-c", "echo zero=$0; exit 9"};
    s.program = "/bin/sh";
    s.pty = &*pty;
    auto child = Shepherded::start(s);
    ASSERT_TRUE(child) << child.error().message();
    pty->close_slave();
    EXPECT_NE(read_until(pty->master(), "zero=no-such-word").find("zero=no-such-word"),
              std::string::npos);
    auto status = child->wait(10000ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 9u);
}

TEST(Shepherd, RunsTheProgramOnItsTerminalAsASessionLeader) {
    auto pty = os::pty::Pty::open(80, 24);
    ASSERT_TRUE(pty);
    auto child = Shepherded::start(
        sh("echo sid=$(cut -d' ' -f6 /proc/$$/stat) pid=$$; read x; exit 3", &*pty));
    ASSERT_TRUE(child) << child.error().message();
    pty->close_slave();
    const std::string pid = std::to_string(child->pid());
    auto out = read_until(pty->master(), "pid=" + pid);
    EXPECT_NE(out.find("sid=" + pid + " pid=" + pid), std::string::npos) << out;
    EXPECT_FALSE(child->wait(50ms));
    ASSERT_EQ(::write(pty->master(), "go\n", 3), 3);
    auto status = child->wait(10000ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 3u);
}

TEST(Shepherd, AFailedStartIsAnErrorThatNamesTheProgram) {
    Start missing;
    missing.argv = {"/nonexistent/brisel-program"};
    auto a = Shepherded::start(missing);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message(),
              "cannot start /nonexistent/brisel-program: No such file or directory");
    EXPECT_EQ(a.error().os_code(), ENOENT);
    EXPECT_EQ(a.error().kind(), base::ErrorKind::NotFound);

    Start bad_cwd = sh("exit 0");
    bad_cwd.cwd = "/nonexistent/folder";
    auto b = Shepherded::start(bad_cwd);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(),
              "cannot start /bin/sh in /nonexistent/folder: No such file or directory");
}

// A keeper that is not the program's parent still learns how it ended: one
// process starts the program and hands its descriptors over, then exits;
// this process adopts them, types into the program and reads its status.
TEST(Shepherd, ASuccessorThatIsNotTheParentLearnsTheExitStatus) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const auto old_keeper = test_support::run_in_child([&] {
        ::close(pair[0]);
        auto pty = os::pty::Pty::open(80, 24);
        auto child = pty ? Shepherded::start(sh("read line; exit $line", &*pty))
                         : base::Result<Shepherded>(base::fail(pty.error()));
        if (!child) return 2;
        pty->close_slave();
        handoff::KhLink link(
            std::make_shared<os::pipe::PipeConn>(*os::pipe::PipeConn::adopt(Fd(pair[1]))));
        handoff::FdBatch batch;
        kh::Pane pane;
        pane.pane_id = 1;
        pane.pid = static_cast<uint32_t>(child->pid());
        pane.in_w = pane.out_r = pane.h_pty_reference = batch.add(pty->master());
        pane.process = pane.job = batch.add(child->program_fd());
        pane.h_con_pty_process = batch.add(child->shepherd_fd());
        pane.h_signal = batch.add(child->reports_fd());
        return link.write_record(pane, batch.fds()) ? 0 : 3;
    });
    ::close(pair[1]);
    ASSERT_EQ(old_keeper, 0);

    handoff::KhLink link(
        std::make_shared<os::pipe::PipeConn>(*os::pipe::PipeConn::adopt(Fd(pair[0]))));
    auto got = link.read_record();
    ASSERT_TRUE(got && *got);
    const auto* pane = (*got)->record.get<kh::Pane>();
    ASSERT_NE(pane, nullptr);
    const auto pid = static_cast<pid_t>(pane->pid);
    EXPECT_EQ(::kill(pid, 0), 0);  // the program outlived the keeper that made it

    auto master = (*got)->take(pane->in_w);
    auto adopted = Shepherded::adopt(pid, std::move(**(*got)->take(pane->process)),
                                     std::move(**(*got)->take(pane->h_con_pty_process)),
                                     std::move(**(*got)->take(pane->h_signal)));
    ASSERT_TRUE(adopted) << adopted.error().message();
    EXPECT_FALSE(adopted->wait(50ms));
    ASSERT_EQ(::write((*master)->get(), "5\n", 2), 2);
    auto ended = adopted->wait(10000ms);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->code, 5u);
}

TEST(Shepherd, AdoptChecksThatTheDescriptorNamesThePid) {
    auto child = Shepherded::start(sh("sleep 30"));
    ASSERT_TRUE(child);
    auto dup = [](int fd) { return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 3)); };
    auto wrong = Shepherded::adopt(child->pid() + 1, dup(child->program_fd()),
                                   dup(child->shepherd_fd()), dup(child->reports_fd()));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "the program's descriptor names pid " +
                                           std::to_string(child->pid()) + ", not " +
                                           std::to_string(child->pid() + 1));
    ASSERT_TRUE(child->signal(SIGKILL));
    auto status = child->wait(10000ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 128u + SIGKILL);
}

}  // namespace
}  // namespace brisel_mux::keeper::shepherd
