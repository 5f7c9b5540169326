// A child program on a pseudo-terminal of the engine's own.
//
// `new_pty` opens a pseudo-terminal of the given size, starts the child as
// the leader of a new session with the terminal as its controlling terminal
// and standard streams, and hands back a `Pty` holding:
//
//   - the exit watcher, which reports the child's end once;
//   - the application side of the child's output (read through the reader
//     thread) and of its input (written through the writer thread);
//   - the terminal itself (`Conpty`), which resizes on request.
//
// Dropping the `Pty` closes the terminal: both pipe threads end (a system
// call in progress fails, which the threads log), and once the last copy of
// the terminal's controlling side is gone the system hangs it up, which
// ends the child. The watcher still collects the child's exit, silently.
#pragma once

#include <sys/types.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "kestrel_terminal/event/on_resize.hpp"
#include "kestrel_terminal/tty/blocking.hpp"
#include "kestrel_terminal/tty/channel.hpp"
#include "kestrel_terminal/tty/poller.hpp"
#include "kestrel_terminal/tty/tty.hpp"
#include "os/process.hpp"

namespace kestrel_terminal::tty {

class Pty;

// The pseudo-terminal a child runs on. Closing it (dropping it) makes every
// system read or write through it fail, so the pipe threads end even while
// the child lives on.
class Conpty {
public:
    // Gives the terminal `size`, also when it already has it.
    base::Status resize(const PtySize& size);

    // The system handles the pipe threads own: each holds a copy of the
    // terminal that fails once the terminal is closed.
    base::Result<std::unique_ptr<blocking::SystemReader>> reader() const;
    base::Result<std::unique_ptr<blocking::SystemWriter>> writer() const;

    struct State;
    explicit Conpty(std::unique_ptr<State> state);
    Conpty(Conpty&&) noexcept;
    Conpty& operator=(Conpty&&) noexcept;
    ~Conpty();

private:
    friend base::Result<Pty> new_pty(const PtyOptions&, const PtySize&);
    std::unique_ptr<State> state_;
};

// Watches the child and reports its exit on a channel, then posts to the
// registered poller interest, whatever its mode.
class ChildExitWatcher {
public:
    struct Interest {
        std::mutex mu;
        std::optional<PollInterest> interest;
    };
    struct Context;

    // Takes the child over and starts watching it; on failure the child is
    // left with the caller.
    static base::Result<ChildExitWatcher> start(brisel_mux::os::process::Process&& child);

    void register_interest(std::shared_ptr<Poller> poller, PollEvent event, PollMode mode);
    void deregister();

    // The exit once it has happened, then an exit without a code on every
    // later call; nothing while the child runs.
    std::optional<ChildEvent> next_event();
    // The child's process id.
    pid_t raw_handle() const { return pid_; }

    ChildExitWatcher(ChildExitWatcher&&) noexcept = default;
    ChildExitWatcher& operator=(ChildExitWatcher&&) noexcept;
    // Stops reporting without waiting for a report in progress.
    ~ChildExitWatcher();

private:
    ChildExitWatcher(channel::Receiver<ChildEvent> events, std::shared_ptr<Interest> interest,
                     std::shared_ptr<Context> context, pid_t pid)
        : events_(std::move(events)),
          interest_(std::move(interest)),
          context_(std::move(context)),
          pid_(pid) {}
    void stop();

    channel::Receiver<ChildEvent> events_;
    std::shared_ptr<Interest> interest_;
    std::shared_ptr<Context> context_;
    pid_t pid_;
    // Set once the exit has been handed out: the watcher thread may not yet
    // have closed its end of the channel when the next call comes.
    bool reported_ = false;
};

class Pty final : public EventedPty, public event::OnResize {
public:
    Pty(ChildExitWatcher watcher, blocking::PtyOutput output, Conpty conpty,
        blocking::PtyInput input)
        : watcher_(std::move(watcher)),
          output_(std::move(output)),
          conpty_(std::move(conpty)),
          input_(std::move(input)) {}

    std::optional<ChildEvent> next_child_event() override { return watcher_.next_event(); }
    // Errors are dropped: a live terminal always takes a size.
    void on_resize(const PtySize& size) override;
    base::Status resize(const PtySize& size) { return conpty_.resize(size); }

    blocking::PtyOutput& output() { return output_; }
    blocking::PtyInput& input() { return input_; }
    ChildExitWatcher& child_watcher() { return watcher_; }
    pid_t child_pid() const { return watcher_.raw_handle(); }

private:
    // Dropped from the last up: the input (its thread writes out what is
    // left), the terminal (which ends both threads), the output, and last
    // the watcher.
    ChildExitWatcher watcher_;
    blocking::PtyOutput output_;
    Conpty conpty_;
    blocking::PtyInput input_;
};

// Starts the child of `options` on a new pseudo-terminal of `size`. Fails,
// leaving nothing behind, when the terminal cannot be made, an environment
// entry cannot be passed on (an empty name, or one holding "=" or NUL, or
// a value holding NUL), or the program cannot be started; errors name the
// program or folder.
base::Result<Pty> new_pty(const PtyOptions& options, const PtySize& size);

// The program run when the options name none: the user's shell.
std::string default_shell();

}  // namespace kestrel_terminal::tty
