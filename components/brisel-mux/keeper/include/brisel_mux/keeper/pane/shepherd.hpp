// The shepherd: a small process that is the parent of one pane's program.
//
// A keeper hands its panes to a successor that is not their programs'
// parent, and only a parent learns how a process ended. So a pane's program
// is not started by the keeper itself but by a shepherd the keeper forks:
// the shepherd starts the program, reports its pid, waits for it and
// reports how it ended, all as fixed-size messages on a pipe, then exits.
// The pipe's read end is an ordinary descriptor: it is handed to a
// successor keeper like the pseudo-terminal, and whichever keeper holds it
// reads the report, even one that arrives while no keeper listens (the pipe
// keeps it). The shepherd leads a session of its own, holds no descriptor
// of the keeper, and outlives the keeper that made it.
//
// Between fork and exec only async-signal-safe calls are made; everything
// is prepared before the fork.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "mux_proto/barrier.hpp"
#include "os/fd.hpp"
#include "os/pid.hpp"

namespace brisel_mux::os::pty {
class Pty;
}

namespace brisel_mux::keeper::shepherd {

using mux_proto::kp::barrier::ExitStatus;

struct Start {
    // The arguments; argv[0] names the program unless `program` is given. A
    // first word without "/" is looked up on the PATH the program will see.
    std::vector<std::string> argv;
    // The program file, when it differs from argv[0] (already resolved).
    std::optional<std::filesystem::path> program;
    // "NAME=value" entries; none inherits ours.
    std::optional<std::vector<std::string>> environment;
    std::optional<std::filesystem::path> cwd;
    // The program's terminal (its controlling terminal and standard
    // streams); the program leads a new session on it.
    const os::pty::Pty* pty = nullptr;
};

// How a shepherd's report of the end reads: the program's own code, or 128
// plus the signal that ended it.
ExitStatus exit_status_of(int wait_status);

// One pane's program under its shepherd, as seen by the keeper that holds
// the report pipe: the one that started it, or a successor.
class Shepherded {
public:
    // Forks the shepherd, which starts the program. Fails when either
    // cannot start; the error names the program and carries the system's
    // error code when there is one.
    static base::Result<Shepherded> start(const Start& request);

    // Rebuilds the view a successor keeper gets from handed descriptors.
    // `program` is the program's pidfd, `reports` the pipe's read end; the
    // pidfd must name `pid`.
    static base::Result<Shepherded> adopt(pid_t pid, os::Fd program, os::Fd shepherd,
                                          os::Fd reports);

    pid_t pid() const { return pid_; }
    int program_fd() const { return program_.get(); }
    int shepherd_fd() const { return shepherd_.get(); }
    int reports_fd() const { return reports_.get(); }

    // How the program ended, once the shepherd has said so within `timeout`
    // (none: wait for ever). A shepherd that vanished without a word gives
    // NO_OS_CODE. Returns the same status on every later call.
    std::optional<ExitStatus> wait(std::optional<std::chrono::milliseconds> timeout);

    // Signals the program (through its pidfd, so never a recycled pid).
    base::Status signal(int sig);

private:
    Shepherded(pid_t pid, os::Fd program, os::Fd shepherd, os::Fd reports, bool own)
        : pid_(pid),
          program_(std::move(program)),
          shepherd_(std::move(shepherd)),
          reports_(std::move(reports)),
          own_(own) {}
    pid_t pid_;
    os::Fd program_;
    os::Fd shepherd_;
    os::Fd reports_;
    bool own_;  // the shepherd is our child, to be reaped
    std::optional<ExitStatus> ended_;

public:
    Shepherded(Shepherded&&) noexcept = default;
    Shepherded& operator=(Shepherded&&) noexcept = default;
    // The program and its shepherd are left running; a shepherd of ours that
    // has ended is reaped.
    ~Shepherded();
};

}  // namespace brisel_mux::keeper::shepherd
