// Brain supervision: the keeper starts the brain as its child and starts it
// again when it dies, so the panes it holds always get a brain.
//
// The "brain supervisor" thread runs `BrainSlot::supervise`. A brain that
// dies soon after its start is restarted after 0.5, 1, 2 and 4 s; the fifth
// exit within a minute makes the supervisor give up, and the keeper goes on
// holding its panes without a brain. The slot also remembers which
// processes are the keeper's brains, so the keeper socket can refuse every
// other process of the user.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "os/inherit.hpp"
#include "os/instance.hpp"
#include "os/listen_fds.hpp"
#include "os/pid.hpp"
#include "os/process.hpp"

namespace brisel_mux::keeper {

inline constexpr std::string_view BRAIN_LOG = "brain.log";
// The exit code of a brain that left because nothing needed it.
inline constexpr int IDLE_EXIT_CODE = 75;

// The path of the running executable.
base::Result<std::filesystem::path> own_executable();

// A program file run through a descriptor the brain inherits at `fd.number`
// (`path` names that descriptor), rather than opened by its name.
struct RunFrom {
    os::Inherited fd;
    std::filesystem::path path;
};

struct BrainCommand {
    std::filesystem::path program;
    std::vector<std::string> args;

    // This executable with the one argument "serve" (the bare name
    // "brisel-mux" when the executable's path is unknown).
    static BrainCommand own_serve();
    // A plain `brisel-mux serve` of any folder becomes this executable's;
    // any other command comes back unchanged.
    static BrainCommand on_own_build(BrainCommand command);

    // Starts one brain in its own session: its output and errors appended to
    // brain.log in `state_dir`, input from the null device, working folder
    // `state_dir`, and the keeper's environment without the scrubbed
    // variables and with the brain's contract variables; a program named
    // without a "/" is found on that environment's PATH. `candidate` marks a
    // live upgrade's candidate. With `listeners`, the brain inherits a copy
    // of each at its number, and its environment names them. With `from`,
    // the file run is that descriptor's (a checked program's).
    base::Result<os::process::Process> spawn(
        const os::instance::Instance& instance, const std::filesystem::path& state_dir,
        const std::string& keeper_pipe, const std::optional<std::string>& candidate,
        const os::listen_fds::Listeners* listeners = nullptr,
        const std::optional<RunFrom>& from = std::nullopt) const;

    // The environment `spawn` gives the brain, from `own` ("NAME=value").
    static std::vector<std::string> environment(const std::vector<std::string>& own,
                                                const os::instance::Instance& instance,
                                                const std::filesystem::path& state_dir,
                                                const std::string& keeper_pipe,
                                                const std::optional<std::string>& candidate,
                                                bool with_listeners = false);

    friend bool operator==(const BrainCommand&, const BrainCommand&) = default;
};

namespace supervise {

// The restart policy over the instants of the brain's recent exits.
class Supervisor {
public:
    // The delay before the next start, or none to give up.
    std::optional<std::chrono::milliseconds> on_exit(base::MonoTime at);
    size_t exits() const { return history_.size(); }

private:
    std::deque<base::MonoTime> history_;
};

}  // namespace supervise

// The keeper's record of its brain, shared by the keeper state, the
// supervisor and the brain connections. Thread-safe; every member has its
// own lock, and no lock is held while a process is waited for.
class BrainSlot {
public:
    // Answers whether no pane lives in the keeper.
    using IdleCheck = std::function<bool()>;
    // Ends the keeper process with a code.
    using ProcessExit = std::function<void(int)>;

    explicit BrainSlot(std::optional<BrainCommand> next,
                       base::Clock& clock = base::SystemClock::instance());

    std::optional<BrainCommand> command() const;
    // An upgrade's candidate became the serving brain: later starts use
    // `command` and the supervisor watches `child` next.
    void replace(BrainCommand command, os::process::Process child);
    // A brain a predecessor keeper handed over; the supervisor watches it
    // first.
    void adopt_running(os::process::Process brain);
    void set_idle_check(IdleCheck check);
    // The instance's listeners, handed to every brain started after this.
    void set_listeners(std::shared_ptr<const os::listen_fds::Listeners> listeners);
    std::shared_ptr<const os::listen_fds::Listeners> listeners() const;
    void set_process_exit(ProcessExit exit);

    void begin_handoff();
    // The hand-off ended: handed over, or undone.
    void end_handoff(bool handed_over);
    // Waits while a hand-off runs; true once the keeper has handed over.
    bool handed_over();

    // True for the idle exit code when the idle check says no pane lives.
    bool idle_exit_wanted(std::optional<int> code) const;

    // Starts an upgrade's candidate brain from `from` (see
    // `BrainCommand::spawn`) with the instance's listeners. Its pid counts as
    // a brain of this keeper from before the start until `forget`.
    base::Result<os::process::Process> start_candidate(const BrainCommand& command,
                                                       const RunFrom& from,
                                                       const std::string& candidate,
                                                       const os::instance::Instance& instance,
                                                       const std::filesystem::path& state_dir,
                                                       const std::string& keeper_pipe);
    // `pid` is no brain of this keeper any more.
    void forget(pid_t pid);

    // Whether `pid` is a brain this keeper started or was handed.
    bool is_brain(pid_t pid) const;

    // The body of the thread "brain supervisor". Returns when there is no
    // command, when it gives up, or when the keeper has handed over.
    void supervise(const os::instance::Instance& instance, const std::filesystem::path& state_dir,
                   const std::string& keeper_pipe);

private:
    enum class Next { Again, Stop };
    Next after_exit(const os::instance::Instance& instance, std::optional<int> code,
                    supervise::Supervisor& policy, const std::filesystem::path& log);
    void watch(os::process::Process& brain);

    base::Clock& clock_;
    mutable std::mutex command_mu_;
    std::optional<BrainCommand> next_;
    mutable std::mutex handed_mu_;
    std::optional<os::process::Process> handed_;
    mutable std::mutex running_mu_;
    std::optional<os::process::Process> running_;
    mutable std::mutex listeners_mu_;
    std::shared_ptr<const os::listen_fds::Listeners> listeners_;
    mutable std::mutex idle_mu_;
    IdleCheck idle_check_;
    ProcessExit exit_;
    std::mutex handoff_mu_;
    std::condition_variable handoff_cv_;
    int handoff_state_ = 0;  // 0 none, 1 running, 2 handed over
    // Pids of the brains being started or watched. Held across a start, so a
    // brain that connects at once is already known.
    mutable std::mutex pids_mu_;
    std::vector<pid_t> pids_;
};

}  // namespace brisel_mux::keeper
