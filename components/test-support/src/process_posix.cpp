#include "test_support/process.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>

namespace test_support {

namespace {

// A pidfd of `pid`, closed with the object; not valid when the process is
// gone (and reaped) or cannot be opened.
class Pidfd {
public:
    explicit Pidfd(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~Pidfd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Pidfd(const Pidfd&) = delete;
    Pidfd& operator=(const Pidfd&) = delete;

    bool valid() const { return fd_ >= 0; }
    // A pidfd turns readable when its process ends.
    bool ended_within(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            const int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
            if (n > 0) return true;
            if (n == 0 || errno != EINTR) return false;
        }
    }
    void kill() const { ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0); }

private:
    int fd_;
};

}  // namespace

std::filesystem::path this_binary() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

std::optional<int> run_in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) ::_exit(body());
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got != pid || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

bool running(pid_t pid) {
    Pidfd fd(pid);
    return fd.valid() && !fd.ended_within(std::chrono::milliseconds(0));
}

bool wait_gone(pid_t pid, std::chrono::milliseconds limit) {
    Pidfd fd(pid);
    if (!fd.valid()) return errno == ESRCH;
    return fd.ended_within(limit);
}

EndsByPid::~EndsByPid() {
    if (pid <= 0) return;
    Pidfd fd(pid);
    if (!fd.valid()) return;
    fd.kill();
    (void)fd.ended_within(PATIENCE);
}

}  // namespace test_support
