// The shepherd process. Its reports go over a sequenced-packet socket pair
// rather than a pipe, so the first one can carry the program's pidfd: the
// shepherd opens it while the program is its unreaped child, so it names
// that very process even if the program ends at once.
//
// The shepherd runs in a fork of the keeper, which has threads: from the
// fork on it makes only async-signal-safe calls. The program's start is
// prepared in full before the fork, and the shepherd only launches it.
#include "brisel_mux/keeper/pane/shepherd.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

#include "os/packet.hpp"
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

// --- in the shepherd: async-signal-safe only ---

Stage stage_of(os::process::StartStage stage) noexcept {
    using S = os::process::StartStage;
    switch (stage) {
        case S::Setsid:
            return SETSID;
        case S::Terminal:
            return TERMINAL;
        case S::Stdio:
            return STDIO;
        case S::Cwd:
            return CWD;
        case S::Pipe:
        case S::Fork:
            return FORK;
        case S::Pidfd:
            return PIDFD;
        case S::Exec:
        case S::Inherit:
            break;
    }
    return EXEC;
}

void send_report(int sock, Report r, int fd) noexcept {
    (void)os::packet::send(sock, std::span(reinterpret_cast<const uint8_t*>(&r), sizeof r), fd);
}

// Starts the program, reports it, waits for it and reports its end.
void run_shepherd(os::process::Prepared& program, int report, int terminal) noexcept {
    const os::process::Launched started = program.launch();
    // The terminal is the program's now: a copy held here would keep its
    // output open after the program and its own children have gone.
    if (terminal >= 0) Fd(terminal).reset();
    if (started.failed) {
        send_report(report, Report{Report::FAILED, stage_of(*started.failed), started.error}, -1);
        return;
    }
    {
        Fd pidfd(started.pidfd);
        send_report(report, Report{Report::STARTED, 0, started.pid}, pidfd.get());
    }
    const int status = os::process::wait_child(started.pid);
    send_report(report, Report{Report::ENDED, 0, status}, -1);
}

// --- in the keeper ---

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
    auto got = os::packet::receive(sock, std::span(reinterpret_cast<uint8_t*>(&r), sizeof r));
    if (!got) {
        return base::fail(base::Error::from_errno("the shepherd's report", got.error().os_code()));
    }
    if (got->size == 0) return std::optional<std::pair<Report, Fd>>();
    if (got->cut || got->size != sizeof r) {
        return base::fail(base::Error::invalid_data("the shepherd's report was cut off"));
    }
    return std::optional<std::pair<Report, Fd>>(std::make_pair(r, std::move(got->fd)));
}

}  // namespace

ExitStatus exit_status_of(int wait_status) {
    return ExitStatus{os::process::exit_code_of(wait_status).value_or(ExitStatus::NO_OS_CODE)};
}

base::Result<Shepherded> Shepherded::start(const Start& req) {
    os::process::Spawn spawn;
    spawn.argv = req.argv;
    spawn.application = req.program;
    spawn.environment = req.environment;
    spawn.cwd = req.cwd;
    spawn.pseudoconsole = req.pty;
    spawn.new_session = true;
    auto program = os::process::Prepared::make(spawn);
    if (!program) return base::fail(program.error());
    os::ignore_sigpipe();

    auto pair = os::packet::pair();
    if (!pair) return base::fail(pair.error());
    Fd ours = std::move(pair->first), theirs = std::move(pair->second);
    const int report = theirs.get();
    const int terminal = req.pty != nullptr ? req.pty->slave() : -1;
    const int keep[] = {report, terminal};
    auto shepherd = os::process::fork_and_run(
        keep, [&program, report, terminal] { run_shepherd(*program, report, terminal); });
    if (!shepherd) return base::fail(shepherd.error());
    theirs.reset();
    Fd shepherd_fd = std::move(shepherd->pidfd);

    auto first = read_report(ours.get());
    if (!first || !*first || (*first)->first.tag != Report::STARTED || !(*first)->second) {
        std::string why = !first    ? first.error().message()
                          : !*first ? "its shepherd ended without a word"
                          : (*first)->first.tag == Report::FAILED
                              ? failure_text(req, (*first)->first)
                              : "its shepherd said something else first";
        const bool failed = first && *first && (*first)->first.tag == Report::FAILED;
        if (!failed) {
            (void)os::process::signal_pidfd(shepherd_fd.get(), SIGKILL);
            why = fmt::format("cannot start {}: {}", req.argv[0], why);
        }
        os::process::reap(shepherd_fd.get(), true);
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
    if (!os::wait_readable(reports_.get(), timeout)) return std::nullopt;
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
    if (own_ && shepherd_) os::process::reap(shepherd_.get(), true);
    return ended_;
}

base::Status Shepherded::signal(int sig) {
    auto sent = os::process::signal_pidfd(program_.get(), sig);
    if (!sent && sent.error().os_code() != ESRCH) {
        return base::fail(
            base::Error::from_errno(fmt::format("signal pid {}", pid_), sent.error().os_code()));
    }
    return {};
}

Shepherded::~Shepherded() {
    if (own_ && shepherd_ && !ended_) os::process::reap(shepherd_.get(), false);
}

}  // namespace brisel_mux::keeper::shepherd
