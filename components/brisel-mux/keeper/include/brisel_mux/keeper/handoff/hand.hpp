// Handing this keeper over to a successor keeper: the old keeper's side.
//
// A brain's Handoff starts the thread "keeper handoff". It checks the
// successor's program file, starts it, and speaks the hand-off conversation
// with it on a private socket in the instance folder: the successor proves
// it is the process started (its nonce, its pid, and the socket's peer pid),
// every pane is frozen and described with its descriptors attached, the
// brain writes its mark so nothing it sent before is lost, and the records
// brains sent meanwhile go over in the Commit. When the successor answers
// Ready this keeper exits; on any failure every step is undone and the
// keeper serves on as before. The "handoff watch" thread bounds the whole
// exchange: a successor that dies, hangs or never dials ends it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "brisel_mux/keeper/brain_link/records.hpp"
#include "brisel_mux/keeper/brain_link/supervise.hpp"
#include "brisel_mux/keeper/handoff/accept_pause.hpp"
#include "brisel_mux/keeper/handoff/gate.hpp"
#include "brisel_mux/keeper/handoff/handoff.hpp"
#include "brisel_mux/keeper/handoff/transport.hpp"
#include "brisel_mux/keeper/keep_options.hpp"
#include "brisel_mux/keeper/pane/pane.hpp"
#include "mux_proto/kh_conversation.hpp"
#include "os/exec_fd.hpp"
#include "os/lock.hpp"
#include "os/pid.hpp"
#include "os/pipe.hpp"
#include "os/process.hpp"
#include "os/thread.hpp"

namespace brisel_mux::keeper {
struct Keeper;
}

namespace brisel_mux::keeper::handoff {

// How often the watch looks at the successor.
inline constexpr base::Millis WATCH_TICK{10};
// From the successor's start until it has taken every pane.
inline constexpr base::Millis TAKE_WITHIN{10000};
// From Taken until Ready.
inline constexpr base::Millis READY_WITHIN{8000};
inline constexpr base::Millis MARK_WAIT{3000};
inline constexpr base::Millis STARTS_WAIT{10000};
inline constexpr base::Millis PAUSE_WAIT{2000};
// How long an undo waits for the successor it ended.
inline constexpr base::Millis END_WAIT{10000};
// How long a handed-over keeper lets the asking brain read its last record.
inline constexpr base::Millis LEAVE_WAIT{3000};

// The successor's process, shared by the exchange and its watch.
class Successor {
public:
    virtual ~Successor() = default;
    virtual pid_t pid() const = 0;
    // Its exit code once it has ended; never blocks.
    virtual std::optional<int> exited() = 0;
    virtual void terminate() = 0;
    // True once it has ended, within `max`.
    virtual bool wait_for(base::Millis max) = 0;
};

// A started successor program.
std::shared_ptr<Successor> successor_of(os::process::Process child);

// "the successor (pid P) exited with 0x..", all ones when the code is
// unknown.
std::string exited_words(pid_t pid, std::optional<int> code);

// Watches the successor on the thread "handoff watch" and ends the
// exchange when it ends or runs out of time: the reason is stored and the
// attached socket (listening or connected) is cancelled, so what the
// exchange waits for fails at once. Dropping the watch stops its thread.
class Watch {
public:
    Watch(std::shared_ptr<Successor> successor, base::Clock& clock, base::Millis deadline);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    void attach(std::shared_ptr<os::pipe::PipeServer> server);
    void attach(std::shared_ptr<os::pipe::PipeConn> conn);
    void rearm(base::Millis from_now);
    // Sets the reason (replacing an earlier one) and cancels what is
    // attached.
    void fail(std::string reason);
    std::optional<std::string> reason() const;
    // What an I/O error on the successor's socket reports: the reason if one
    // is set, else the error's own text.
    std::string failure(const base::Error& error) const;

private:
    struct Shared;
    void run();

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Successor> successor_;
    base::Clock& clock_;
    os::thread::NamedThread thread_;
};

// What the exchange has done so far, for its undo.
struct HandingState {
    std::vector<std::shared_ptr<pane::Pane>> frozen;
    std::shared_ptr<Successor> successor;
    std::shared_ptr<Watch> watch;
    bool brain_told = false;
    bool records_held = false;
    bool instance_taken = false;
};

// What the hand-off needs of the keeper. Everything it points to outlives
// the runner.
struct Context {
    // The keep options this keeper was started with; none: nothing to hand
    // on.
    std::optional<KeepOptions> options;
    records::Dispatcher* dispatcher = nullptr;
    BrainSlot* brain = nullptr;
    // The instance lock: its folder holds the hand-off socket, and its
    // descriptor goes to the successor.
    const os::InstanceLock* lock = nullptr;
    int keeper_listener = -1;
    AcceptGate* accept = nullptr;
    Token token{};
    std::string boot_id;

    // The context of a keeper that serves `listener` under `lock`.
    static Context of(const KeepOptions& options, Keeper& keeper, const os::InstanceLock& lock,
                      int listener, AcceptGate* accept);
};

// Where tests replace the process, the time limits or the end.
struct Seams {
    using Start = std::function<base::Result<std::shared_ptr<Successor>, std::string>(
        const os::exec_fd::Program&, const std::vector<std::string>&)>;
    // Starts the checked program; by default from its checked descriptor.
    Start start;
    // Ends this process; by default at once, without unwinding.
    std::function<void(int)> exit;
    base::Clock* clock = &base::SystemClock::instance();
    base::Millis take_within = TAKE_WITHIN;
    base::Millis ready_within = READY_WITHIN;
    base::Millis mark_wait = MARK_WAIT;
    base::Millis leave_wait = LEAVE_WAIT;
};

// The Manifest and every frozen pane's record, each frame with its own
// descriptors, in one write. Gives the number of bytes sent.
base::Result<size_t, base::Error> send_state(KhLink& link, mux_proto::kh::HandingSide& machine,
                                             mux_proto::kh::Manifest manifest,
                                             const FdBatch& manifest_fds,
                                             const std::vector<std::shared_ptr<pane::Pane>>& panes);

class Runner final : public Gate {
public:
    explicit Runner(Context context, Seams seams = {});
    ~Runner() override;
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    void request(uint64_t conn, const mux_proto::kp::Handoff& request, bool upgrade_busy) override;
    bool running() const override { return running_.load(); }
    bool take_mark(uint64_t token) override;
    bool hold(uint64_t conn, mux_proto::kp::Record& record) override;

    // Waits for the thread of the last hand-off to end (tests).
    void join();

private:
    struct Request {
        uint64_t conn = 0;
        std::string exe;
        std::string sha;
        std::vector<std::string> args;
    };

    void refuse_handoff(uint64_t conn, const std::string& reason);
    void run_handoff(const Request& request);
    base::Result<pid_t, std::string> hand_off(HandingState& state, const Request& request);
    base::Result<void, std::string> freeze_all(HandingState& state);
    void await_mark(uint64_t conn, pid_t successor);
    void finish_handoff(uint64_t conn, pid_t successor, base::MonoTime started);
    void undo(HandingState& state, const Request& request, const std::string& error,
              base::MonoTime started);
    void carry_out_held(const std::string& error);
    void set_watch(std::shared_ptr<Watch> watch);

    Context ctx_;
    Seams seams_;
    std::atomic<bool> running_{false};
    std::mutex thread_mu_;
    os::thread::NamedThread thread_;

    // The mark: the exchange waits for it; the record loop sees it.
    std::atomic<bool> mark_wait_{false};
    std::mutex mark_mu_;
    std::condition_variable mark_cv_;
    bool mark_seen_ = false;

    // The hold: records brains send while the hand-off runs.
    std::mutex hold_mu_;
    bool holding_ = false;
    HandoffHold held_;
    std::vector<HandoffHold::Held> overflow_;  // after the hold was full
    std::shared_ptr<Watch> watch_;             // under hold_mu_
};

}  // namespace brisel_mux::keeper::handoff
