#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/fs.hpp"
#include "os/process.hpp"
#include "pidfd_posix.hpp"
#include "proc_stat.hpp"

extern char** environ;

namespace brisel_mux::os::process {
namespace fs = std::filesystem;

namespace {

// The kernel's link to the file this process was started from.
constexpr const char* OWN_EXE = "/proc/self/exe";

}  // namespace

std::optional<pid_t> pid_of_pidfd(int pidfd) {
    std::ifstream in(fmt::format("/proc/self/fdinfo/{}", pidfd));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(4)));
    }
    return std::nullopt;
}

base::Result<Process> open(pid_t pid) {
    auto fd = Fd::check(detail::pidfd_open(pid), fmt::format("open process {}", pid));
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
    if (detail::pidfd_send_signal(pidfd_.get(), sig) != 0) {
        return base::fail(last_error(fmt::format("cannot signal process {}", pid_)));
    }
    return {};
}

base::Status signal_pidfd(int pidfd, int sig) {
    if (detail::pidfd_send_signal(pidfd, sig) != 0) {
        return base::fail(last_error("pidfd_send_signal"));
    }
    return {};
}

void reap(int pidfd, bool block) {
    siginfo_t info{};
    const int options = WEXITED | (block ? 0 : WNOHANG);
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, options) != 0 && errno == EINTR) {
    }
}

int wait_child(pid_t pid) noexcept {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 0;
    }
    return status;
}

std::optional<uint32_t> exit_code_of(int wait_status) {
    if (WIFEXITED(wait_status)) return static_cast<uint32_t>(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) return 128u + static_cast<uint32_t>(WTERMSIG(wait_status));
    return std::nullopt;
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

void remove_own_variable(const std::string& name) {
    ::unsetenv(name.c_str());
}

pid_t own_pid() {
    return ::getpid();
}

base::Result<fs::path> own_executable() {
    std::error_code ec;
    auto path = fs::read_symlink(OWN_EXE, ec);
    if (ec) return base::fail(base::Error::from_errno(OWN_EXE, ec.value()));
    return path;
}

base::Result<std::unique_ptr<base::ByteSource>> open_own_executable() {
    return open_for_reading(OWN_EXE);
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
