#include <algorithm>
#include <chrono>
#include <fstream>

#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "os/job.hpp"
#include "os/pipe.hpp"
#include "os/process.hpp"
#include "os/pty.hpp"
#include "proc_stat.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::os {
namespace {

using namespace std::chrono_literals;

// Reads from `conn` until `needle` shows up or the stream ends; returns all
// that was read.
std::string read_until(pipe::PipeConn& conn, std::string_view needle) {
    std::string seen;
    std::vector<uint8_t> buf(4096);
    while (seen.find(needle) == std::string::npos) {
        auto n = conn.read(buf);
        if (!n || *n == 0) break;
        seen.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    return seen;
}

// A shell in its own session on a pseudo-terminal. A watchdog cancels the
// reads if the shell never answers, so a broken build fails rather than hangs.
struct PaneShell {
    pty::Pty pty;
    process::Process shell;
    pipe::PipeConn term;
    std::thread watchdog;
    Event done = *Event::make();

    static std::unique_ptr<PaneShell> start(std::vector<std::string> argv = {"/bin/sh"}) {
        auto pty = pty::Pty::open(80, 24);
        EXPECT_TRUE(pty);
        process::Spawn req;
        req.argv = std::move(argv);
        req.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "PS1=$ ", "TERM=dumb"};
        req.pseudoconsole = &*pty;
        auto shell = process::spawn(req);
        EXPECT_TRUE(shell) << shell.error().message();
        pty->close_slave();
        auto term = pipe::PipeConn::adopt(Fd(::dup(pty->master())));
        EXPECT_TRUE(term);
        auto p = std::unique_ptr<PaneShell>(
            new PaneShell{std::move(*pty), std::move(*shell), std::move(*term), {}});
        p->watchdog = std::thread([raw = p.get()] {
            if (!raw->done.wait(20s)) raw->term.cancel();
        });
        return p;
    }
    void type(std::string_view line) { ASSERT_TRUE(term.write_all(base::as_bytes(line))); }
    ~PaneShell() {
        done.set();
        watchdog.join();
        (void)job::terminate(job::Job::of_session(shell.pid()));
        shell.wait(std::nullopt);
    }
};

TEST(Pane, EchoRoundTrip) {
    auto p = PaneShell::start();
    p->type("echo brisel-$((40 + 2))\n");
    EXPECT_NE(read_until(p->term, "brisel-42").find("brisel-42"), std::string::npos);
}

TEST(Pane, ResizeShowsInSttySize) {
    auto p = PaneShell::start();
    ASSERT_TRUE(p->pty.resize(100, 30));
    EXPECT_EQ(*pty::size_of(p->pty.master()), std::make_pair(uint16_t{100}, uint16_t{30}));
    p->type("stty size; echo end-$((1 + 1))\n");
    auto out = read_until(p->term, "end-2");
    EXPECT_NE(out.find("30 100"), std::string::npos) << out;
}

TEST(Pane, SizesAreClamped) {
    auto pty = pty::Pty::open(0, 40000);
    ASSERT_TRUE(pty);
    EXPECT_EQ(*pty::size_of(pty->master()), std::make_pair(uint16_t{1}, uint16_t{32767}));
}

TEST(Pane, ExitEndsTheOutputAndGivesTheCode) {
    auto p = PaneShell::start();
    p->type("exit 3\n");
    read_until(p->term, "\x01never");  // reads to the end of output
    EXPECT_TRUE(p->shell.wait(std::nullopt));
    EXPECT_EQ(p->shell.exit_code(), 3);
    std::vector<uint8_t> buf(16);
    EXPECT_EQ(*p->term.read(buf), 0u);
}

TEST(Pane, TerminatingTheJobEndsABackgroundGrandchild) {
    auto p = PaneShell::start();
    // The marker is computed by the shell, so the terminal's echo of the
    // typed line does not match it.
    p->type("sleep 1000 & echo bg=$!:$((2 + 3))\n");
    auto out = read_until(p->term, ":5");
    auto at = out.rfind("bg=");
    ASSERT_NE(at, std::string::npos) << out;
    pid_t bg = std::stoi(out.substr(at + 3));
    auto grandchild = process::open(bg);
    ASSERT_TRUE(grandchild);

    auto job = job::Job::of_session(p->shell.pid());
    auto members = job::pids(job);
    ASSERT_TRUE(members);
    EXPECT_NE(std::find(members->begin(), members->end(), bg), members->end());
    EXPECT_TRUE(job::contains(job, p->shell.pid()));
    EXPECT_FALSE(job::contains(job, ::getpid()));

    ASSERT_TRUE(job::terminate(job));
    EXPECT_TRUE(grandchild->wait(std::nullopt));
    EXPECT_TRUE(p->shell.wait(std::nullopt));
    EXPECT_TRUE(job::pids(job)->empty());
}

struct Captured {
    int code;
    std::string out;
};

Captured run(process::Spawn req) {
    auto pipe = pipe::anonymous();
    EXPECT_TRUE(pipe);
    req.stdio[1] = pipe->second.get();
    auto child = process::spawn(req);
    EXPECT_TRUE(child) << child.error().message();
    pipe->second.reset();
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(pipe->first.get(), buf, sizeof buf)) > 0;) out.append(buf, n);
    child->wait(std::nullopt);
    return {*child->exit_code(), out};
}

TEST(Spawn, EnvironmentFolderAndArguments) {
    test_support::TempDir dir;
    process::Spawn req;
    req.argv = {"sh", "-c", "echo \"$A|$1|$(pwd)\"; exit 5", "sh", "x y"};
    req.environment = std::vector<std::string>{"A=1", "PATH=/usr/bin:/bin"};
    req.cwd = dir.path();
    auto got = run(req);
    EXPECT_EQ(got.code, 5);
    EXPECT_EQ(got.out, "1|x y|" + dir.path().string() + "\n");

    // Exactly the given environment, nothing of ours.
    process::Spawn env;
    env.argv = {"/usr/bin/env"};
    env.environment = std::vector<std::string>{"ONLY=this"};
    EXPECT_EQ(run(env).out, "ONLY=this\n");
}

TEST(Spawn, FailuresNameWhatFailed) {
    process::Spawn missing;
    missing.argv = {"no-such-program-here"};
    missing.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
    auto a = process::spawn(missing);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind(), base::ErrorKind::NotFound);
    EXPECT_EQ(a.error().message(), "cannot start no-such-program-here: not found on PATH");

    process::Spawn folder;
    folder.argv = {"/bin/true"};
    folder.cwd = "/no/such/folder";
    auto b = process::spawn(folder);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().kind(), base::ErrorKind::NotFound);
    EXPECT_NE(b.error().message().find("/no/such/folder"), std::string::npos);

    process::Spawn empty;
    EXPECT_FALSE(process::spawn(empty));
}

TEST(Spawn, TerminateSetsTheExitCode) {
    process::Spawn req;
    req.argv = {"/bin/sleep", "1000"};
    auto child = process::spawn(req);
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->wait(0ms));
    EXPECT_FALSE(child->exit_code());
    ASSERT_TRUE(child->terminate(7));
    EXPECT_TRUE(child->wait(std::nullopt));
    EXPECT_EQ(child->exit_code(), 7);
}

TEST(Processes, FactsFromProc) {
    auto self = process::command_line(::getpid());
    ASSERT_TRUE(self);
    ASSERT_FALSE(self->empty());
    auto all = process::list();
    ASSERT_TRUE(all);
    auto me = std::find_if(all->begin(), all->end(), [](auto& e) { return e.pid == ::getpid(); });
    ASSERT_NE(me, all->end());
    EXPECT_EQ(me->parent, ::getppid());
    EXPECT_GT(process::memory(::getpid())->working_set_bytes, 0u);
    EXPECT_TRUE(process::cpu_time(::getpid()));

    EXPECT_FALSE(process::open(0x3ffffff0));
    EXPECT_EQ(process::creation_time(0x3ffffff0), 0u);
    // Our own start lies between boot and now, on the 1601 scale.
    uint64_t created = process::creation_time(::getpid());
    uint64_t now = (static_cast<uint64_t>(::time(nullptr)) + 11644473600ULL) * 10000000ULL;
    EXPECT_GT(created, (*detail::boot_time() + 11644473600ULL) * 10000000ULL - 1);
    EXPECT_LE(created, now + 10000000ULL);
}

TEST(Processes, StatLinesAndTimeScale) {
    struct Case {
        std::string line;
        std::optional<std::string> comm;
        pid_t session;
    };
    const std::string tail = " S 1 2 3 0 -1 0 0 0 0 0 11 12 0 0 20 0 1 0 500 0 0";
    const Case cases[] = {
        {"42 (sh)" + tail, "sh", 3},
        {"42 (a) (b c))" + tail, "a) (b c)", 3},
        {"42 (sh) S 1", std::nullopt, 0},
        {"garbage", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto st = detail::parse_stat(c.line);
        ASSERT_EQ(st.has_value(), c.comm.has_value()) << c.line;
        if (!st) continue;
        EXPECT_EQ(st->comm, *c.comm);
        EXPECT_EQ(st->session, c.session);
        EXPECT_EQ(st->utime, 11u);
        EXPECT_EQ(st->starttime, 500u);
    }
    // 1970-01-01 plus 1.5 s at 100 ticks per second.
    EXPECT_EQ(detail::filetime_of(0, 150, 100), 116444736000000000ULL + 15000000ULL);
}

TEST(Processes, FindOnPath) {
    test_support::TempDir dir;
    auto tool = dir.path() / "tool";
    std::ofstream(tool) << "#!/bin/sh\n";
    ::chmod(tool.c_str(), 0755);
    auto plain = dir.path() / "plain";
    std::ofstream(plain) << "x";
    std::string path = "::/nonexistent:" + dir.path().string();
    EXPECT_EQ(process::find_on_path("tool", path), tool);
    EXPECT_EQ(process::find_on_path("plain", path), std::nullopt);  // not executable
    EXPECT_EQ(process::find_on_path("a/tool", path), std::nullopt);
    EXPECT_EQ(process::find_on_path("tool", ""), std::nullopt);
}

}  // namespace
}  // namespace brisel_mux::os
