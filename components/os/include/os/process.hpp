// Starting, watching and ending processes.
//
// `spawn` starts a program from an argument list, optionally as the leader
// of a new session with a pseudo-terminal as its controlling terminal (a
// pane's program). Between fork and exec the child makes only
// async-signal-safe calls; everything it needs is prepared before the fork.
// Processes are watched through pidfds, so a recycled pid is never mistaken
// for the one we started.
//
// A process's identity is (pid, creation time); the creation time is boot
// time plus the process's start time, in 100-ns units since 1601, which is
// what stored files hold.
#pragma once

#include <sys/types.h>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "os/fd.hpp"
#include "os/inherit.hpp"

namespace brisel_mux::os::pty {
class Pty;
}

namespace brisel_mux::os::process {

struct Spawn {
    // The arguments, the first being the program. A program without "/" is
    // looked up on the PATH the process will see.
    std::vector<std::string> argv;
    // The program file, when it differs from argv[0].
    std::optional<std::filesystem::path> application;
    // "NAME=value" entries; none inherits ours.
    std::optional<std::vector<std::string>> environment;
    std::optional<std::filesystem::path> cwd;
    // Standard streams and controlling terminal; implies a new session.
    const pty::Pty* pseudoconsole = nullptr;
    // Leads its own session (the pane's job) without a terminal.
    bool new_session = false;
    // Descriptors for standard input, output and error when there is no
    // pseudo-terminal; -1 keeps ours.
    std::array<int, 3> stdio = {-1, -1, -1};
    // Further descriptors the child gets at given numbers (3 and above);
    // every other descriptor of ours stays closed to it.
    std::vector<Inherited> inherit;
};

// A process we watch through its pidfd. For our own children it also
// collects the exit status.
class Process {
public:
    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_.get(); }

    // True when the process has ended within `timeout` (none: wait for
    // ever). For a child, the first true also reaps it.
    bool wait(std::optional<std::chrono::milliseconds> timeout);
    // A child's exit code once it has ended and been waited for: its own
    // code, 128 + the signal that ended it, or the code given to
    // `terminate`. None while it runs, and always for a process that is not
    // our child.
    std::optional<int> exit_code() const { return exit_code_; }

    // Ends the process with SIGKILL; `exit_code` then reports `code`.
    base::Status terminate(int code);
    base::Status signal(int sig);

private:
    friend base::Result<Process> spawn(const Spawn&);
    friend base::Result<Process> open(pid_t);
    Process(pid_t pid, Fd pidfd, bool child) : pid_(pid), pidfd_(std::move(pidfd)), child_(child) {}
    pid_t pid_;
    Fd pidfd_;
    bool child_;
    std::optional<int> exit_code_;
    std::optional<int> terminate_code_;

public:
    Process(Process&&) noexcept = default;
    Process& operator=(Process&&) noexcept = default;
    // A child still running is left running; one that ended is reaped.
    ~Process();
};

// Starts a process. Errors name the program or folder that failed.
base::Result<Process> spawn(const Spawn& request);

// Watches an existing process; the error names the pid.
base::Result<Process> open(pid_t pid);

// The pid a pidfd names, from the kernel's description of the descriptor:
// -1 once the process has ended, none when the descriptor is no pidfd.
std::optional<pid_t> pid_of_pidfd(int pidfd);

// Facts from /proc.
struct Entry {
    std::string name;  // the short command name the kernel keeps
    pid_t pid;
    pid_t parent;
};
base::Result<std::vector<Entry>> list();

// Creation time in 100-ns units since 1601, or 0 when it cannot be read.
uint64_t creation_time(pid_t pid);
// User plus system processor time in 100-ns units.
base::Result<uint64_t> cpu_time(pid_t pid);

struct Memory {
    uint64_t private_bytes;
    uint64_t working_set_bytes;
};
base::Result<Memory> memory(pid_t pid);

// The argument list of a process.
base::Result<std::vector<std::string>> command_line(pid_t pid);

// The environment this process runs with, as "NAME=value" entries.
std::vector<std::string> own_environment();

// The full path of the program `name` on `path` (":"-separated): the first
// regular executable file. Names holding "/" are paths, not looked up.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path);

}  // namespace brisel_mux::os::process
