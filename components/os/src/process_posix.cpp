#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/process.hpp"
#include "os/pty.hpp"
#include "proc_stat.hpp"

extern char** environ;

namespace brisel_mux::os::process {
namespace fs = std::filesystem;
namespace {

// What the child reports through its error pipe when it cannot exec.
struct ChildFailure {
    int stage;  // 0 setsid, 1 terminal, 2 standard streams, 3 folder, 4 exec, 5 inherit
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

[[noreturn]] void child_fail(int pipe_fd, int stage) {
    ChildFailure f{stage, errno};
    ssize_t ignored = ::write(pipe_fd, &f, sizeof f);
    (void)ignored;
    ::_exit(127);
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void exec_child(const Spawn& req, InheritPlan& inherit, const char* program,
                             char* const* argv, char* const* envp, int err_fd) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    if (!inherit.lift({&err_fd})) child_fail(err_fd, 5);
    if ((req.pseudoconsole != nullptr || req.new_session) && ::setsid() < 0) child_fail(err_fd, 0);
    if (req.pseudoconsole != nullptr) {
        int slave = req.pseudoconsole->slave();
        if (::ioctl(slave, TIOCSCTTY, 0) != 0) child_fail(err_fd, 1);
        for (int i = 0; i < 3; ++i) {
            if (::dup2(slave, i) < 0) child_fail(err_fd, 2);
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            if (req.stdio[i] >= 0 && req.stdio[i] != i && ::dup2(req.stdio[i], i) < 0)
                child_fail(err_fd, 2);
            if (req.stdio[i] == i) ::fcntl(i, F_SETFD, 0);
        }
    }
    if (!inherit.place()) child_fail(err_fd, 5);
    if (req.cwd && ::chdir(req.cwd->c_str()) != 0) child_fail(err_fd, 3);
    ::execve(program, argv, envp);
    child_fail(err_fd, 4);
}

std::string failure_text(const Spawn& req, const std::string& program, ChildFailure f) {
    const char* what = std::strerror(f.err);
    switch (f.stage) {
        case 0:
            return fmt::format("cannot start {}: setsid: {}", program, what);
        case 1:
            return fmt::format("cannot start {}: cannot take its terminal: {}", program, what);
        case 2:
            return fmt::format("cannot start {}: cannot set its standard streams: {}", program,
                               what);
        case 3:
            return fmt::format("cannot start {} in {}: {}", program, req.cwd->string(), what);
        case 5:
            return fmt::format("cannot start {}: cannot hand it its descriptors: {}", program,
                               what);
        default:
            return fmt::format("cannot start {}: {}", program, what);
    }
}

// Through syscall(): this C library's declarations of the pidfd calls lack
// C linkage.
int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfd_send_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

base::ErrorKind kind_of(int err) {
    return base::Error::from_errno("", err).kind();
}

}  // namespace

base::Result<Process> spawn(const Spawn& req) {
    if (req.argv.empty()) {
        return base::fail(
            base::Error::invalid_data("a pane needs a program to run: its argv is empty"));
    }
    if (req.pseudoconsole != nullptr && req.pseudoconsole->slave() < 0) {
        return base::fail(
            base::Error::invalid_data("the pseudo-terminal's slave side is already closed"));
    }
    std::string program;
    if (req.application) {
        program = req.application->string();
    } else if (req.argv[0].find('/') != std::string::npos) {
        program = req.argv[0];
    } else {
        auto found = find_on_path(req.argv[0], path_of(req.environment));
        if (!found) {
            return base::fail(
                base::Error(base::ErrorKind::NotFound,
                            fmt::format("cannot start {}: not found on PATH", req.argv[0])));
        }
        program = found->string();
    }
    // Everything the child touches is made here, before the fork.
    auto inherit = InheritPlan::make(req.inherit);
    if (!inherit) return base::fail(inherit.error().with_context("cannot start " + program));
    auto argv = c_strings(req.argv);
    std::vector<char*> envp;
    if (req.environment) envp = c_strings(*req.environment);
    char* const* env = req.environment ? envp.data() : environ;
    int errpipe[2];
    if (::pipe2(errpipe, O_CLOEXEC) != 0) return base::fail(last_error("pipe2"));
    Fd err_read(errpipe[0]), err_write(errpipe[1]);

    pid_t pid = ::fork();
    if (pid < 0) return base::fail(last_error("fork"));
    if (pid == 0) exec_child(req, *inherit, program.c_str(), argv.data(), env, err_write.get());

    err_write.reset();
    // Open the pidfd before anything can reap the child, so it names it.
    Fd pidfd(pidfd_open(pid));
    int open_err = errno;
    ChildFailure failure{};
    ssize_t n;
    do {
        n = ::read(err_read.get(), &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        ::waitpid(pid, nullptr, 0);
        return base::fail(
            base::Error(kind_of(failure.err), failure_text(req, program, failure), failure.err));
    }
    if (!pidfd) {
        // Running, but we could not get a handle on it: do not leave it loose.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return base::fail(base::Error::from_errno("pidfd_open", open_err));
    }
    return Process(pid, std::move(pidfd), true);
}

std::optional<pid_t> pid_of_pidfd(int pidfd) {
    std::ifstream in(fmt::format("/proc/self/fdinfo/{}", pidfd));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(4)));
    }
    return std::nullopt;
}

base::Result<Process> open(pid_t pid) {
    auto fd = Fd::check(pidfd_open(pid), fmt::format("open process {}", pid));
    if (!fd) return base::fail(fd.error());
    return Process(pid, std::move(*fd), false);
}

bool Process::wait(std::optional<std::chrono::milliseconds> timeout) {
    if (exit_code_) return true;
    pollfd p{pidfd_.get(), POLLIN, 0};
    int ms = timeout ? static_cast<int>(timeout->count()) : -1;
    int n;
    do {
        n = ::poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    if (!child_) return true;
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0) return false;
    if (info.si_code == CLD_EXITED) {
        exit_code_ = info.si_status;
    } else if (info.si_status == SIGKILL && terminate_code_) {
        exit_code_ = *terminate_code_;
    } else {
        exit_code_ = 128 + info.si_status;
    }
    return true;
}

base::Status Process::signal(int sig) {
    if (pidfd_send_signal(pidfd_.get(), sig) != 0) {
        return base::fail(last_error(fmt::format("cannot signal process {}", pid_)));
    }
    return {};
}

base::Status Process::terminate(int code) {
    if (exit_code_) return {};
    terminate_code_ = code;
    auto ok = signal(SIGKILL);
    // A process that has already ended is terminated as asked.
    if (!ok && ok.error().os_code() == ESRCH) return {};
    return ok;
}

Process::~Process() {
    if (child_ && pidfd_ && !exit_code_) wait(std::chrono::milliseconds(0));
}

base::Result<std::vector<Entry>> list() {
    auto all = detail::all_stats();
    if (!all) return base::fail(all.error());
    std::vector<Entry> out;
    out.reserve(all->size());
    for (const auto& [pid, st] : *all) out.push_back({st.comm, pid, st.ppid});
    return out;
}

uint64_t creation_time(pid_t pid) {
    auto st = detail::read_stat(pid);
    auto boot = detail::boot_time();
    if (!st || !boot) return 0;
    return detail::filetime_of(*boot, st->starttime, static_cast<uint64_t>(::sysconf(_SC_CLK_TCK)));
}

base::Result<uint64_t> cpu_time(pid_t pid) {
    auto st = detail::read_stat(pid);
    if (!st)
        return base::fail(
            base::Error(base::ErrorKind::NotFound, fmt::format("no process {}", pid)));
    auto ticks = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    uint64_t total = st->utime + st->stime;
    return total / ticks * 10000000ULL + total % ticks * 10000000ULL / ticks;
}

base::Result<Memory> memory(pid_t pid) {
    auto text = detail::read_small_file(fmt::format("/proc/{}/status", pid));
    if (!text)
        return base::fail(
            base::Error(base::ErrorKind::NotFound, fmt::format("no process {}", pid)));
    Memory m{0, 0};
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        uint64_t kb = 0;
        words >> key >> kb;
        if (key == "RssAnon:") m.private_bytes = kb * 1024;
        if (key == "VmRSS:") m.working_set_bytes = kb * 1024;
    }
    return m;
}

base::Result<std::vector<std::string>> command_line(pid_t pid) {
    auto text = detail::read_small_file(fmt::format("/proc/{}/cmdline", pid));
    if (!text) {
        return base::fail(
            base::Error(base::ErrorKind::NotFound,
                        fmt::format("cannot read the command line of process {}", pid)));
    }
    std::vector<std::string> args;
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\0', start);
        if (end == std::string::npos) end = text->size();
        args.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::vector<std::string> own_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

std::optional<fs::path> find_on_path(std::string_view name, std::string_view path) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view entry = path.substr(start, end - start);
        // An empty entry would mean the current folder: never searched.
        if (!entry.empty()) {
            fs::path candidate = fs::path(entry) / name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace brisel_mux::os::process
