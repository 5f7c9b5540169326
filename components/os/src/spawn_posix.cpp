// Starting processes: fork, the child's steps, exec. Everything the child
// touches is made in `Prepared::make`; from the fork on only
// async-signal-safe calls are made, in the child and in the parent until
// the start is known, so `launch` also works in a forked child of a
// threaded process.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "os/process.hpp"
#include "os/pty.hpp"
#include "pidfd_posix.hpp"

extern char** environ;

namespace brisel_mux::os::process {
namespace {

// What the child reports through its error pipe when it cannot exec.
struct ChildFailure {
    StartStage stage;
    int err;
};

std::vector<char*> c_strings(const std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

std::string path_of(const std::optional<std::vector<std::string>>& env) {
    if (env) {
        for (const auto& e : *env) {
            if (e.rfind("PATH=", 0) == 0) return e.substr(5);
        }
        return {};
    }
    const char* p = std::getenv("PATH");
    return p ? p : "";
}

void reset_signals() noexcept {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
}

void collect(pid_t pid) noexcept {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void close_range_of(unsigned first, unsigned last) noexcept {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    rlimit lim{};
    const unsigned top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536
                             ? static_cast<unsigned>(lim.rlim_cur)
                             : 65536;
    for (unsigned fd = first; fd <= last && fd < top; ++fd) ::close(static_cast<int>(fd));
}

// Closes every descriptor above standard error but those of `keep`
// (sorted, each once).
void close_all_but(const std::vector<int>& keep) noexcept {
    unsigned next = 3;
    for (int fd : keep) {
        if (fd < static_cast<int>(next)) continue;
        close_range_of(next, static_cast<unsigned>(fd) - 1);
        next = static_cast<unsigned>(fd) + 1;
    }
    close_range_of(next, UINT_MAX);
}

base::ErrorKind kind_of(int err) {
    return base::Error::from_errno("", err).kind();
}

}  // namespace

struct Prepared::State {
    std::string program;  // the path started, or the checked file's
    int program_fd = -1;  // the checked file's descriptor
    std::vector<std::string> argv_text;
    std::optional<std::vector<std::string>> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::optional<std::filesystem::path> cwd;
    int terminal = -1;  // the pseudo-terminal's slave side
    bool new_session = false;
    std::array<int, 3> stdio = {-1, -1, -1};
    InheritPlan inherit;
};

namespace {

[[noreturn]] void child_fail(int err_fd, StartStage stage) noexcept {
    ChildFailure f{stage, errno};
    ssize_t ignored = ::write(err_fd, &f, sizeof f);
    (void)ignored;
    ::_exit(127);
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void exec_child(Prepared::State& s, char* const* envp, int err_fd) noexcept {
    reset_signals();
    int program_fd = s.program_fd;
    if (!s.inherit.lift({&err_fd, &program_fd})) child_fail(err_fd, StartStage::Inherit);
    if ((s.terminal >= 0 || s.new_session) && ::setsid() < 0) {
        child_fail(err_fd, StartStage::Setsid);
    }
    if (s.terminal >= 0) {
        if (::ioctl(s.terminal, TIOCSCTTY, 0) != 0) child_fail(err_fd, StartStage::Terminal);
        for (int i = 0; i < 3; ++i) {
            if (::dup2(s.terminal, i) < 0) child_fail(err_fd, StartStage::Stdio);
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            if (s.stdio[i] >= 0 && s.stdio[i] != i && ::dup2(s.stdio[i], i) < 0) {
                child_fail(err_fd, StartStage::Stdio);
            }
            if (s.stdio[i] == i) ::fcntl(i, F_SETFD, 0);
        }
    }
    if (!s.inherit.place()) child_fail(err_fd, StartStage::Inherit);
    if (s.cwd && ::chdir(s.cwd->c_str()) != 0) child_fail(err_fd, StartStage::Cwd);
    if (program_fd >= 0) {
        ::syscall(SYS_execveat, program_fd, "", s.argv.data(), envp, AT_EMPTY_PATH);
    } else {
        ::execve(s.program.c_str(), s.argv.data(), envp);
    }
    child_fail(err_fd, StartStage::Exec);
}

Launched failed(StartStage stage, int err) noexcept {
    Launched out;
    out.failed = stage;
    out.error = err;
    return out;
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void run_detached(const std::vector<int>& keep,
                               const std::function<void()>& body) noexcept {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
        ::signal(sig, SIG_IGN);
    }
    ::signal(SIGCHLD, SIG_DFL);
    ::setsid();
    close_all_but(keep);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int i = 0; i < 3; ++i) ::dup2(null, i);
        if (null > 2) ::close(null);
    }
    body();
    ::_exit(0);
}

}  // namespace

Prepared::Prepared(std::unique_ptr<State> state) : state_(std::move(state)) {}
Prepared::Prepared(Prepared&&) noexcept = default;
Prepared& Prepared::operator=(Prepared&&) noexcept = default;
Prepared::~Prepared() = default;

base::Result<Prepared> Prepared::make(const Spawn& req) {
    if (req.argv.empty()) {
        return base::fail(
            base::Error::invalid_data("a pane needs a program to run: its argv is empty"));
    }
    if (req.pseudoconsole != nullptr && req.pseudoconsole->slave() < 0) {
        return base::fail(
            base::Error::invalid_data("the pseudo-terminal's slave side is already closed"));
    }
    auto s = std::make_unique<State>();
    if (req.checked != nullptr) {
        s->program = req.checked->path().string();
        s->program_fd = req.checked->fd();
    } else if (req.application) {
        s->program = req.application->string();
    } else if (req.argv[0].find('/') != std::string::npos) {
        s->program = req.argv[0];
    } else {
        auto found = find_on_path(req.argv[0], path_of(req.environment));
        if (!found) {
            return base::fail(
                base::Error(base::ErrorKind::NotFound,
                            fmt::format("cannot start {}: not found on PATH", req.argv[0])));
        }
        s->program = found->string();
    }
    auto inherit = InheritPlan::make(req.inherit);
    if (!inherit) return base::fail(inherit.error().with_context("cannot start " + s->program));
    s->inherit = std::move(*inherit);
    s->argv_text = req.argv;
    s->argv = c_strings(s->argv_text);
    s->environment = req.environment;
    if (s->environment) s->envp = c_strings(*s->environment);
    s->cwd = req.cwd;
    if (req.pseudoconsole != nullptr) s->terminal = req.pseudoconsole->slave();
    s->new_session = req.new_session;
    s->stdio = req.stdio;
    return Prepared(std::move(s));
}

const std::string& Prepared::program() const {
    return state_->program;
}

Launched Prepared::launch() noexcept {
    State& s = *state_;
    char* const* envp = s.environment ? s.envp.data() : environ;
    int errpipe[2];
    if (::pipe2(errpipe, O_CLOEXEC) != 0) return failed(StartStage::Pipe, errno);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(errpipe[0]);
        ::close(errpipe[1]);
        return failed(StartStage::Fork, err);
    }
    if (pid == 0) exec_child(s, envp, errpipe[1]);

    ::close(errpipe[1]);
    // Open the pidfd before anything can collect the child, so it names it.
    const int pidfd = detail::pidfd_open(pid);
    const int open_err = errno;
    ChildFailure failure{};
    ssize_t n;
    do {
        n = ::read(errpipe[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    ::close(errpipe[0]);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        if (pidfd >= 0) ::close(pidfd);
        collect(pid);
        return failed(failure.stage, failure.err);
    }
    if (pidfd < 0) {
        // Running, but we could not get a handle on it: do not leave it loose.
        ::kill(pid, SIGKILL);
        collect(pid);
        return failed(StartStage::Pidfd, open_err);
    }
    Launched out;
    out.pid = pid;
    out.pidfd = pidfd;
    return out;
}

base::Error Prepared::failure(const Launched& launched) const {
    const int err = launched.error;
    const std::string& program = state_->program;
    const char* what = std::strerror(err);
    std::string text;
    switch (launched.failed.value_or(StartStage::Exec)) {
        case StartStage::Pipe:
            return base::Error::from_errno("pipe2", err);
        case StartStage::Fork:
            return base::Error::from_errno("fork", err);
        case StartStage::Pidfd:
            return base::Error::from_errno("pidfd_open", err);
        case StartStage::Setsid:
            text = fmt::format("cannot start {}: setsid: {}", program, what);
            break;
        case StartStage::Terminal:
            text = fmt::format("cannot start {}: cannot take its terminal: {}", program, what);
            break;
        case StartStage::Stdio:
            text =
                fmt::format("cannot start {}: cannot set its standard streams: {}", program, what);
            break;
        case StartStage::Cwd:
            text = fmt::format("cannot start {} in {}: {}", program,
                               state_->cwd.value_or("").string(), what);
            break;
        case StartStage::Inherit:
            text =
                fmt::format("cannot start {}: cannot hand it its descriptors: {}", program, what);
            break;
        case StartStage::Exec:
            text = fmt::format("cannot start {}: {}", program, what);
            break;
    }
    return base::Error(kind_of(err), std::move(text), err);
}

base::Result<Process> spawn(const Spawn& req) {
    auto prepared = Prepared::make(req);
    if (!prepared) return base::fail(prepared.error());
    const Launched started = prepared->launch();
    if (started.failed) return base::fail(prepared->failure(started));
    return Process(started.pid, Fd(started.pidfd), true);
}

base::Result<Forked> fork_and_run(std::span<const int> keep, const std::function<void()>& body) {
    std::vector<int> kept(keep.begin(), keep.end());
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    const pid_t pid = ::fork();
    if (pid < 0) return base::fail(last_error("fork"));
    if (pid == 0) run_detached(kept, body);
    Fd pidfd(detail::pidfd_open(pid));
    if (!pidfd) {
        const int err = errno;
        ::kill(pid, SIGKILL);
        collect(pid);
        return base::fail(base::Error::from_errno("pidfd_open", err));
    }
    return Forked{pid, std::move(pidfd)};
}

}  // namespace brisel_mux::os::process
