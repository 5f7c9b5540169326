// The shepherd process. Its reports go over a sequenced-packet socket pair
// rather than a pipe, so the first one can carry the program's pidfd: the
// shepherd opens it while the program is its unreaped child, so it names
// that very process even if the program ends at once.
#include "brisel_mux/keeper/pane/shepherd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "os/process.hpp"
#include "os/pty.hpp"

namespace brisel_mux::keeper::shepherd {

using os::Fd;

namespace {

// One report, always whole (a single packet).
struct Report {
    static constexpr uint32_t STARTED = 1;  // value: the program's pid; its pidfd attached
    static constexpr uint32_t FAILED = 2;   // stage: how far the start got; value: errno
    static constexpr uint32_t ENDED = 3;    // value: the wait status
    uint32_t tag = 0;
    uint32_t stage = 0;
    int32_t value = 0;
};

// Stages of a failed start, as the error text names them.
enum Stage : uint32_t { SETSID, TERMINAL, STDIO, CWD, EXEC, FORK, PIDFD };

int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// --- in the shepherd and the program: async-signal-safe only ---

void send_report(int sock, Report r, int fd) {
    iovec iov{&r, sizeof r};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        std::memset(control, 0, sizeof control);
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    while (::sendmsg(sock, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void close_from(unsigned first, unsigned last) {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    rlimit lim{};
    unsigned top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536
                       ? static_cast<unsigned>(lim.rlim_cur)
                       : 65536;
    for (unsigned fd = first; fd <= last && fd < top; ++fd) ::close(static_cast<int>(fd));
}

// Closes every descriptor above standard error except `a` and `b`.
void keep_only(int a, int b) {
    if (a > b) std::swap(a, b);
    close_from(3, static_cast<unsigned>(a) - 1);
    close_from(static_cast<unsigned>(a) + 1, static_cast<unsigned>(b) - 1);
    close_from(static_cast<unsigned>(b) + 1, UINT_MAX);
}

[[noreturn]] void program_fail(int err_fd, uint32_t stage) {
    Report r{Report::FAILED, stage, errno};
    (void)!::write(err_fd, &r, sizeof r);
    ::_exit(127);
}

[[noreturn]] void run_program(const Start& req, int slave, int report, int err_fd,
                              const char* program, char* const* argv, char* const* envp) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    ::close(report);
    if (::setsid() < 0) program_fail(err_fd, SETSID);
    if (slave >= 0) {
        if (::ioctl(slave, TIOCSCTTY, 0) != 0) program_fail(err_fd, TERMINAL);
        for (int i = 0; i < 3; ++i) {
            if (::dup2(slave, i) < 0) program_fail(err_fd, STDIO);
        }
        if (slave > 2) ::close(slave);
    }
    if (req.cwd && ::chdir(req.cwd->c_str()) != 0) program_fail(err_fd, CWD);
    ::execve(program, argv, envp);
    program_fail(err_fd, EXEC);
}

[[noreturn]] void run_shepherd(const Start& req, int slave, int report, const char* program,
                               char* const* argv, char* const* envp) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing but SIGKILL ends a shepherd early: it must stay to report.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
        ::signal(sig, SIG_IGN);
    }
    ::signal(SIGCHLD, SIG_DFL);
    ::setsid();
    keep_only(report, slave < 0 ? report : slave);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int i = 0; i < 3; ++i) ::dup2(null, i);
        if (null > 2) ::close(null);
    }
    int errpipe[2];
    if (::pipe2(errpipe, O_CLOEXEC) != 0) {
        send_report(report, Report{Report::FAILED, FORK, errno}, -1);
        ::_exit(0);
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        send_report(report, Report{Report::FAILED, FORK, errno}, -1);
        ::_exit(0);
    }
    if (pid == 0) {
        ::close(errpipe[0]);
        run_program(req, slave, report, errpipe[1], program, argv, envp);
    }
    ::close(errpipe[1]);
    if (slave >= 0) ::close(slave);
    Report failed{};
    ssize_t n;
    do {
        n = ::read(errpipe[0], &failed, sizeof failed);
    } while (n < 0 && errno == EINTR);
    ::close(errpipe[0]);
    int status = 0;
    if (n == static_cast<ssize_t>(sizeof failed)) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        send_report(report, failed, -1);
        ::_exit(0);
    }
    int pidfd = pidfd_open(pid);
    if (pidfd < 0) {
        int err = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        send_report(report, Report{Report::FAILED, PIDFD, err}, -1);
        ::_exit(0);
    }
    send_report(report, Report{Report::STARTED, 0, pid}, pidfd);
    ::close(pidfd);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    send_report(report, Report{Report::ENDED, 0, status}, -1);
    ::_exit(0);
}

// --- in the keeper ---

std::vector<char*> c_strings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

std::string failure_text(const Start& req, const Report& r) {
    const std::string& program = req.argv[0];
    const char* what = std::strerror(r.value);
    switch (r.stage) {
        case SETSID:
            return fmt::format("cannot start {}: setsid: {}", program, what);
        case TERMINAL:
            return fmt::format("cannot start {}: cannot take its terminal: {}", program, what);
        case STDIO:
            return fmt::format("cannot start {}: cannot set its standard streams: {}", program,
                               what);
        case CWD:
            return fmt::format("cannot start {} in {}: {}", program, req.cwd->string(), what);
        case FORK:
            return fmt::format("cannot start {}: its shepherd cannot fork: {}", program, what);
        case PIDFD:
            return fmt::format("cannot start {}: pidfd_open: {}", program, what);
        default:
            return fmt::format("cannot start {}: {}", program, what);
    }
}

// One report and the descriptor that came with it. Nothing when the
// shepherd has gone without a word.
base::Result<std::optional<std::pair<Report, Fd>>> read_report(int sock) {
    Report r{};
    iovec iov{&r, sizeof r};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return base::fail(os::last_error("the shepherd's report"));
    Fd fd;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int raw = -1;
            std::memcpy(&raw, CMSG_DATA(c) + i * sizeof(int), sizeof raw);
            if (!fd) {
                fd = Fd(raw);
            } else {
                ::close(raw);
            }
        }
    }
    if (n == 0) return std::optional<std::pair<Report, Fd>>();
    if ((msg.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0 || n != static_cast<ssize_t>(sizeof r)) {
        return base::fail(base::Error::invalid_data("the shepherd's report was cut off"));
    }
    return std::optional<std::pair<Report, Fd>>(std::make_pair(r, std::move(fd)));
}

// The PATH the program will see.
std::string path_of(const std::optional<std::vector<std::string>>& environment) {
    if (!environment) {
        const char* own = std::getenv("PATH");
        return own != nullptr ? own : "";
    }
    for (const auto& entry : *environment) {
        if (entry.rfind("PATH=", 0) == 0) return entry.substr(5);
    }
    return {};
}

void reap(int pidfd) {
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) != 0 && errno == EINTR) {
    }
}

}  // namespace

ExitStatus exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return ExitStatus{static_cast<uint32_t>(WEXITSTATUS(wait_status))};
    if (WIFSIGNALED(wait_status)) {
        return ExitStatus{128u + static_cast<uint32_t>(WTERMSIG(wait_status))};
    }
    return ExitStatus{ExitStatus::NO_OS_CODE};
}

base::Result<Shepherded> Shepherded::start(const Start& req) {
    if (req.argv.empty()) {
        return base::fail(
            base::Error::invalid_data("a pane needs a program to run: its argv is empty"));
    }
    if (req.pty != nullptr && req.pty->slave() < 0) {
        return base::fail(
            base::Error::invalid_data("the pseudo-terminal's slave side is already closed"));
    }
    os::ignore_sigpipe();
    std::string program = req.program ? req.program->string() : req.argv[0];
    if (!req.program && program.find('/') == std::string::npos) {
        auto found = os::process::find_on_path(program, path_of(req.environment));
        if (!found) {
            return base::fail(
                base::Error(base::ErrorKind::NotFound,
                            fmt::format("cannot start {}: not found on PATH", program)));
        }
        program = found->string();
    }
    auto argv = c_strings(req.argv);
    std::vector<char*> envp;
    if (req.environment) envp = c_strings(*req.environment);
    char* const* env = req.environment ? envp.data() : environ;

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return base::fail(os::last_error("socketpair"));
    }
    Fd ours(pair[0]), theirs(pair[1]);
    const int slave = req.pty != nullptr ? req.pty->slave() : -1;

    pid_t pid = ::fork();
    if (pid < 0) return base::fail(os::last_error("fork"));
    if (pid == 0) run_shepherd(req, slave, theirs.get(), program.c_str(), argv.data(), env);
    theirs.reset();
    Fd shepherd_fd(pidfd_open(pid));
    if (!shepherd_fd) {
        int err = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return base::fail(base::Error::from_errno("pidfd_open", err));
    }
    auto first = read_report(ours.get());
    if (!first || !*first || (*first)->first.tag != Report::STARTED || !(*first)->second) {
        std::string why = !first    ? first.error().message()
                          : !*first ? "its shepherd ended without a word"
                          : (*first)->first.tag == Report::FAILED
                              ? failure_text(req, (*first)->first)
                              : "its shepherd said something else first";
        const bool failed = first && *first && (*first)->first.tag == Report::FAILED;
        if (!failed) {
            ::syscall(SYS_pidfd_send_signal, shepherd_fd.get(), SIGKILL, nullptr, 0);
            why = fmt::format("cannot start {}: {}", req.argv[0], why);
        }
        reap(shepherd_fd.get());
        if (!failed) return base::fail(base::Error(base::ErrorKind::Other, why));
        // The kind and code of the system error that stopped the start.
        const int err = (*first)->first.value;
        return base::fail(base::Error(base::Error::from_errno("", err).kind(), why, err));
    }
    return Shepherded((*first)->first.value, std::move((*first)->second), std::move(shepherd_fd),
                      std::move(ours), true);
}

base::Result<Shepherded> Shepherded::adopt(pid_t pid, Fd program, Fd shepherd, Fd reports) {
    if (!program || !reports) {
        return base::fail(
            base::Error::invalid_data("the program's and its reports' descriptors are needed"));
    }
    auto named = os::process::pid_of_pidfd(program.get());
    if (!named) {
        return base::fail(base::Error::invalid_data("the program's descriptor is not a process"));
    }
    if (*named != pid && *named != -1) {
        return base::fail(base::Error::invalid_data(
            fmt::format("the program's descriptor names pid {}, not {}", *named, pid)));
    }
    return Shepherded(pid, std::move(program), std::move(shepherd), std::move(reports), false);
}

std::optional<ExitStatus> Shepherded::wait(std::optional<std::chrono::milliseconds> timeout) {
    if (ended_) return ended_;
    pollfd p{reports_.get(), POLLIN, 0};
    const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
    int n;
    do {
        n = ::poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    for (;;) {
        auto report = read_report(reports_.get());
        if (!report || !*report) {
            ended_ = ExitStatus{ExitStatus::NO_OS_CODE};
            break;
        }
        if ((*report)->first.tag == Report::ENDED) {
            ended_ = exit_status_of((*report)->first.value);
            break;
        }
        // A start report left unread (by a keeper that never asked): go on.
    }
    if (own_ && shepherd_) reap(shepherd_.get());
    return ended_;
}

base::Status Shepherded::signal(int sig) {
    if (::syscall(SYS_pidfd_send_signal, program_.get(), sig, nullptr, 0) != 0 && errno != ESRCH) {
        return base::fail(os::last_error(fmt::format("signal pid {}", pid_)));
    }
    return {};
}

Shepherded::~Shepherded() {
    if (own_ && shepherd_ && !ended_) {
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(shepherd_.get()), &info, WEXITED | WNOHANG);
    }
}

}  // namespace brisel_mux::keeper::shepherd
