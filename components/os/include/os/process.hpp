// Starting, watching and ending processes.
//
// `spawn` starts a program from an argument list, found by path or started
// from a checked program file's open descriptor, optionally as the leader
// of a new session with a pseudo-terminal as its controlling terminal (a
// pane's program). Between fork and exec the child makes only
// async-signal-safe calls; everything it needs is prepared before the fork
// (`Prepared`), so a start can also be made from a forked child of a
// threaded process. Processes are watched through pidfds, so a recycled pid
// is never mistaken for the one we started.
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
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/result.hpp"
#include "os/exec_fd.hpp"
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
    // A checked program file, started from its open descriptor rather than
    // by path, so the file that runs is the one that was hashed. Errors name
    // its path. It must outlive the start.
    const exec_fd::Program* checked = nullptr;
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

// How far a start got when it failed.
enum class StartStage : uint8_t {
    Setsid,    // leading a session of its own
    Terminal,  // taking the pseudo-terminal as controlling terminal
    Stdio,     // setting the standard streams
    Cwd,       // entering the working folder
    Exec,      // running the program file
    Inherit,   // placing the inherited descriptors
    Pipe,      // the parent's error pipe
    Fork,
    Pidfd,  // the parent's handle on the started child
};

// The outcome of `Prepared::launch`, made without allocating.
struct Launched {
    pid_t pid = -1;
    // A pidfd naming the started child, for the caller to own; -1 when the
    // start failed.
    int pidfd = -1;
    std::optional<StartStage> failed;
    int error = 0;  // the system's code for the failed stage
};

// A start made ready in full: the program found, the argument and
// environment arrays built, the descriptor list checked. `launch` then
// needs nothing more, which lets a forked child of a threaded process start
// the program with async-signal-safe calls only.
class Prepared {
public:
    // Fails as `spawn` does for a request it cannot start: an empty argv, a
    // closed terminal, a program not on PATH, a bad descriptor list.
    static base::Result<Prepared> make(const Spawn& request);

    // Forks and starts the program; the child takes the steps the request
    // asks for, then execs. Async-signal-safe and allocation-free. A start
    // that fails after the fork has collected its child.
    Launched launch() noexcept;

    // The program as errors name it.
    const std::string& program() const;
    // The error `spawn` reports for a failed launch.
    base::Error failure(const Launched& launched) const;

    struct State;  // the system's own form of the request

private:
    explicit Prepared(std::unique_ptr<State> state);
    // On the heap, so the child's argument arrays keep pointing at their
    // strings however the Prepared moves.
    std::unique_ptr<State> state_;

public:
    Prepared(Prepared&&) noexcept;
    Prepared& operator=(Prepared&&) noexcept;
    ~Prepared();
};

// A child that runs a function of ours rather than a program: only for a
// process that must stay behind to watch another (a pane's shepherd). The
// child leads a session of its own, ignores every signal that would end or
// stop it (SIGKILL alone ends it), has the null device as its standard
// streams and holds no descriptor of ours above them but `keep`. `body`
// runs in it with async-signal-safe calls only; the child exits with status
// 0 when it returns.
struct Forked {
    pid_t pid;
    Fd pidfd;  // names the child until it is collected
};
base::Result<Forked> fork_and_run(std::span<const int> keep, const std::function<void()>& body);

// Watches an existing process; the error names the pid.
base::Result<Process> open(pid_t pid);

// The pid a pidfd names, from the kernel's description of the descriptor:
// -1 once the process has ended, none when the descriptor is no pidfd.
std::optional<pid_t> pid_of_pidfd(int pidfd);

// Signals the process a pidfd names, never a recycled pid. The error
// carries the system's code: ESRCH once the process has been collected.
base::Status signal_pidfd(int pidfd, int sig);

// Collects our ended child that `pidfd` names, so it leaves no zombie:
// waiting for its end when `block`, else only if it has ended already.
void reap(int pidfd, bool block);

// Waits for our child `pid` to end and collects it; gives its wait status
// (0 when it cannot be collected). Async-signal-safe.
int wait_child(pid_t pid) noexcept;

// How a wait status reads: the program's own exit code, or 128 plus the
// signal that ended it; none for a status that is neither.
std::optional<uint32_t> exit_code_of(int wait_status);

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

// Takes `name` out of this process's environment. Only while no other
// thread of ours runs.
void remove_own_variable(const std::string& name);

pid_t own_pid();

// The file this process was started from, as the system names it.
base::Result<std::filesystem::path> own_executable();

// That file opened for reading: the very file this process runs, even when
// another has replaced it on disk since.
base::Result<std::unique_ptr<base::ByteSource>> open_own_executable();

// The full path of the program `name` on `path` (":"-separated): the first
// regular executable file. Names holding "/" are paths, not looked up.
std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path);

}  // namespace brisel_mux::os::process
