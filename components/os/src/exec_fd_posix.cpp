#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "base/sha256.hpp"
#include "os/exec_fd.hpp"

extern char** environ;

namespace brisel_mux::os::exec_fd {
namespace {

std::vector<char*> c_strings(const std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

[[noreturn]] void child_fail(int err_fd) {
    const int err = errno;
    ssize_t ignored = ::write(err_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void exec_child(int program, char* const* argv, char* const* envp,
                             const std::array<int, 3>& stdio, InheritPlan& inherit, const char* cwd,
                             int err_fd) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    if (!inherit.lift({&err_fd, &program})) child_fail(err_fd);
    for (int i = 0; i < 3; ++i) {
        if (stdio[i] >= 0 && stdio[i] != i && ::dup2(stdio[i], i) < 0) child_fail(err_fd);
        if (stdio[i] == i) ::fcntl(i, F_SETFD, 0);
    }
    if (!inherit.place()) child_fail(err_fd);
    if (cwd != nullptr && ::chdir(cwd) != 0) child_fail(err_fd);
    ::syscall(SYS_execveat, program, "", argv, envp, AT_EMPTY_PATH);
    child_fail(err_fd);
}

}  // namespace

base::Result<Program> Program::open(const std::filesystem::path& path) {
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    auto fd = Fd::check(raw, "cannot open " + path.string());
    if (!fd) return base::fail(fd.error());
    base::Sha256 hash;
    std::vector<uint8_t> block(HASH_BLOCK);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd->get(), block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return base::fail(base::Error::from_errno("cannot read " + path.string(), errno));
        if (n == 0) break;
        hash.update(std::span<const uint8_t>(block.data(), static_cast<size_t>(n)));
        at += n;
    }
    const auto digest = hash.finish();
    return Program(path, std::move(*fd), base::to_hex(digest));
}

base::Result<Child> start(const Program& program, const std::vector<std::string>& argv,
                          const std::optional<std::vector<std::string>>& environment,
                          const std::array<int, 3>& stdio, const std::vector<Inherited>& inherit,
                          const std::optional<std::filesystem::path>& cwd) {
    if (argv.empty()) return base::fail(base::Error::invalid_data("a program needs its argv[0]"));
    auto plan = InheritPlan::make(inherit);
    if (!plan) {
        return base::fail(plan.error().with_context("cannot start " + program.path().string()));
    }
    auto args = c_strings(argv);
    std::vector<char*> envp;
    if (environment) envp = c_strings(*environment);
    char* const* env = environment ? envp.data() : environ;
    int errpipe[2];
    if (::pipe2(errpipe, O_CLOEXEC) != 0)
        return base::fail(base::Error::from_errno("pipe2", errno));
    Fd err_read(errpipe[0]), err_write(errpipe[1]);

    const pid_t pid = ::fork();
    if (pid < 0) return base::fail(base::Error::from_errno("fork", errno));
    const char* folder = cwd ? cwd->c_str() : nullptr;
    if (pid == 0) exec_child(program.fd(), args.data(), env, stdio, *plan, folder, err_write.get());

    err_write.reset();
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const int open_err = errno;
    int err = 0;
    ssize_t n;
    do {
        n = ::read(err_read.get(), &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof err)) {
        ::waitpid(pid, nullptr, 0);
        return base::fail(
            base::Error::from_errno(fmt::format("cannot start {}", program.path().string()), err));
    }
    if (!pidfd) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return base::fail(base::Error::from_errno("pidfd_open", open_err));
    }
    return Child(pid, std::move(pidfd));
}

std::optional<int> Child::collect(int options) {
    if (code_ || !pidfd_) return code_;
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | options);
    } while (rc < 0 && errno == EINTR);
    if (rc != 0 || info.si_pid == 0) return std::nullopt;
    code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    return code_;
}

std::optional<int> Child::poll() {
    return collect(WNOHANG);
}

int Child::wait() {
    auto code = collect(0);
    return code.value_or(-1);
}

base::Status Child::kill() {
    if (code_ || !pidfd_) return {};
    if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) != 0 &&
        errno != ESRCH) {
        return base::fail(base::Error::from_errno("kill", errno));
    }
    return {};
}

Child::~Child() {
    if (!pidfd_ || code_) return;
    (void)kill();
    wait();
}

}  // namespace brisel_mux::os::exec_fd
