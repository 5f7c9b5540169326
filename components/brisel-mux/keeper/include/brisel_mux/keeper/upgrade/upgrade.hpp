// The keeper's side of a live upgrade: numbering the panes' events, the
// attempt record, attaching and binding the candidate brain, the cut taken
// when it asks to commit and the proof of that cut, the limits on what the
// keeper holds back meanwhile, the watch that ends a stalled attempt, and
// undoing an attempt.
//
// A successful attempt: the live brain numbers its panes' events (`track`)
// and pins a checkpoint per pane; it asks for the upgrade, which makes the
// attempt record and holds every pane; the candidate attaches with the
// attempt's nonce and its panes are bound to it; it asks to commit and the
// cut is taken; the live brain's source transcripts and the candidate's
// claims prove the cut; the candidate takes over. Any failure, and any time
// limit the watch enforces, undoes the attempt: the candidate is cut off and
// ended, the panes released, and what the live brain sent meanwhile is
// carried out after all.
//
// Lock order: the upgrade state's read-write lock first; then the numbering
// mutex; then the pane table (only to copy it, inside `Host::cores`); then
// pane cores one at a time, or all in ascending pane id for the cut; the
// outbox last. The read-write lock is released before waiting for a
// candidate process to end.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "brisel_mux/keeper/brain_link/outbox.hpp"
#include "brisel_mux/keeper/pane/core.hpp"
#include "mux_proto/kp.hpp"
#include "os/thread.hpp"

namespace brisel_mux::keeper::upgrade {

namespace kp = mux_proto::kp;

using Nonce = std::array<uint8_t, 16>;

inline constexpr base::Millis WATCH_TICK{20};
// From the attempt's start until the candidate asks to commit.
inline constexpr std::chrono::seconds ASK_WITHIN{10};
// From the ask until the candidate reports it took over.
inline constexpr std::chrono::seconds TAKE_OVER_WITHIN{3};

// What a held record weighs beside the bytes it carries.
inline constexpr uint64_t HELD_RECORD_WEIGHT = 640;
inline constexpr size_t FROZEN_MAX_RECORDS = 65536;
inline constexpr uint64_t FROZEN_MAX_WEIGHT = 33554432;  // 32 MiB
inline constexpr size_t STAGED_MAX_RECORDS = 4096;
inline constexpr uint64_t STAGED_MAX_WEIGHT = 4194304;  // 4 MiB
inline constexpr size_t RETIRED_MAX = 16;

inline constexpr std::string_view STAGING_EXCEEDED = "candidate reply staging exceeded its limit";
inline constexpr std::string_view FROZEN_EXCEEDED =
    "the old brain's frozen records exceeded their limit";
inline constexpr std::string_view NO_PIN_FOR_CUT = "no source preparation is pinned for the cut";

// What the upgrade needs of the keeper it runs in.
class Host {
public:
    virtual ~Host() = default;
    // Every pane's core, the pane table copied under its lock, in table
    // order.
    virtual std::vector<std::shared_ptr<core::Core>> cores() = 0;
    // Carries out `record` as if brain `conn` had just sent it, past the
    // upgrade gate that held it; a record for a pane whose start still runs
    // waits for that start. The caller may hold the upgrade state's write
    // lock, so this must take neither it nor hold the pane table's lock
    // while acting on a pane.
    virtual base::Result<void, std::string> carry_out(uint64_t conn, kp::Record record) = 0;
};

// The candidate brain's process.
class Child {
public:
    virtual ~Child() = default;
    virtual uint32_t pid() const = 0;
    // How it ended ("exit status: 3"), once it has; never blocks.
    virtual std::optional<std::string> ended() = 0;
    virtual void kill() = 0;
    // Waits for it to end and lets its handles go.
    virtual void reap() = 0;
};

// Records held back during an attempt, with their weight.
struct Held {
    std::vector<kp::Record> records;
    uint64_t weight = 0;
    bool exceeded = false;
};

// What a held record weighs: HELD_RECORD_WEIGHT and every byte it carries
// (a Reply's bytes, a Spawn's argv, folder and environment, a Prepare's
// checkpoint...).
uint64_t held_weight(const kp::Record& record);

// The cut of an attempt, and what proves it.
struct Cut {
    uint64_t attempt = 0;
    std::vector<kp::CutPane> members;
    std::vector<kp::PaneThrough> answered;  // every pane, in pane order
    std::optional<std::vector<kp::SourceTranscript>> transcripts;
    std::optional<std::vector<kp::ReadyClaim>> claims;
    bool proven = false;
};

// An upgrade under way. Its parts that the record gate reads or changes
// while the upgrade state is only read-locked have locks of their own.
struct Attempt {
    Attempt(Nonce nonce, std::string program, std::vector<std::string> args, uint64_t asker,
            base::MonoTime started)
        : nonce(nonce),
          program(std::move(program)),
          args(std::move(args)),
          started(started),
          asker(asker) {}

    const Nonce nonce;
    const std::string program;
    const std::vector<std::string> args;
    const base::MonoTime started;
    const uint64_t asker;
    std::atomic<uint32_t> candidate_pid{0};
    std::atomic<uint64_t> candidate{0};  // 0 until one attaches
    std::atomic<bool> frozen_flag{false};

    std::mutex child_mu;
    std::unique_ptr<Child> child;
    std::mutex commit_mu;
    std::optional<base::MonoTime> asked_commit;
    std::mutex frozen_mu;
    Held frozen;
    std::mutex staged_mu;
    Held staged;
    std::mutex cut_mu;
    std::optional<Cut> open_cut;

    // Holds back a record of the live brain; past the limits the exceeded
    // flag is set and the record kept.
    void freeze(kp::Record record);
    // Holds back a reply of the candidate; past the limits every staged
    // record is dropped, this one and later ones too.
    void stage(kp::Record record);
    // The words of the first held list over its limit.
    std::optional<std::string_view> over_limits();
};

// A brain superseded by a candidate (cut_off false) or a candidate whose
// attempt failed (cut_off true).
struct Retired {
    uint64_t conn = 0;
    bool cut_off = false;
    friend bool operator==(const Retired&, const Retired&) = default;
};

// What checking a Ready decided.
using ReadyOutcome = std::variant<std::monostate, kp::Committed, std::string>;

class Upgrade {
public:
    Upgrade(std::shared_ptr<outbox::Outbox> outbox, Host& host,
            base::Clock& clock = base::SystemClock::instance());
    Upgrade(const Upgrade&) = delete;
    Upgrade& operator=(const Upgrade&) = delete;

    // ---- The upgrade state ----

    // The state under the read lock: the attempt, if any, and the retired
    // brains.
    class Read {
    public:
        Attempt* attempt() const { return attempt_; }
        const std::deque<Retired>& retired() const { return *retired_; }

    private:
        friend class Upgrade;
        Read(std::shared_mutex& mu, Attempt* a, const std::deque<Retired>& r)
            : lock_(mu), attempt_(a), retired_(&r) {}
        std::shared_lock<std::shared_mutex> lock_;
        Attempt* attempt_;
        const std::deque<Retired>* retired_;
    };
    class Write {
    public:
        std::unique_ptr<Attempt>& attempt() const { return *attempt_; }
        const std::deque<Retired>& retired() const { return *retired_; }
        // Enters `conn` in the retired list, pushing out the oldest past 16;
        // conn 0 is ignored.
        void retire(uint64_t conn, bool cut_off);

    private:
        friend class Upgrade;
        Write(std::shared_mutex& mu, std::unique_ptr<Attempt>& a, std::deque<Retired>& r)
            : lock_(mu), attempt_(&a), retired_(&r) {}
        std::unique_lock<std::shared_mutex> lock_;
        std::unique_ptr<Attempt>* attempt_;
        std::deque<Retired>* retired_;
    };
    Read read();
    Write write();

    // Set while a candidate is being started; `begin_start` says whether
    // this caller set it.
    bool begin_start() { return !starting_.exchange(true); }
    void end_start() { starting_.store(false); }
    bool starting() const { return starting_.load(); }

    // ---- Numbering ----

    struct Numbering {
        uint64_t conn = 0;
        uint64_t attempt = 0;
    };
    // A brain's Track: fresh journals for the panes it serves, or a refusal,
    // answered with Tracking per pane and one Tracked.
    void track(uint64_t conn, uint64_t attempt);
    // A brain's Untrack: ends the numbering when it is that brain's.
    void untrack(uint64_t conn, uint64_t attempt);
    // Ends the numbering whoever holds it: every journal and binding goes.
    void end_numbering();
    std::optional<Numbering> numbering();

    // ---- The attempt ----

    // Makes `attempt` the upgrade under way; false when one is already.
    bool open(std::unique_ptr<Attempt> attempt);
    // Attaches the candidate that presents `nonce` in the outbox's candidate
    // place, or says why not; on a refusal the slot is dropped.
    std::optional<std::string> attach_candidate(outbox::Slot slot, std::span<const uint8_t> nonce);
    // Binds every pane to candidate `conn` and gives the pane records of its
    // Welcome; panes pinned for the numbered attempt get their pin and
    // history as Bound and BarrierEvent records.
    std::vector<kp::PaneRecord> bind_candidate(uint64_t conn);
    // Tells the asking brain that candidate `conn` attached.
    void tell_attached(uint64_t conn);
    // Logs the refusal of an upgrade request and answers it.
    void refuse(uint64_t conn, std::string_view reason);
    // Captures every bound pane's journal for `attempt` and sends the cut to
    // the candidate and the asker; sends nothing on failure.
    base::Result<Cut, std::string> take_cut(uint64_t candidate, uint64_t asker, uint64_t attempt);
    // Proves the cut once both halves are in; marks it proven.
    static ReadyOutcome check_ready(Cut& cut);
    // Undoes on a failed proof, sends Committed on success.
    void act_on_ready(const Nonce& nonce, uint64_t conn, ReadyOutcome outcome);
    // Holds (or releases) every pane for the upgrade.
    void hold_all(bool on);
    // Undoes the attempt with `nonce`, if it is still the one under way.
    void undo(const Nonce& nonce, std::string_view reason);
    // Undoes the attempt under way because its watch could not start.
    void undo_unwatched();

    // ---- The watch ----

    struct Tick {
        bool ended = false;                 // the attempt is over: stop
        std::optional<std::string> reason;  // undo it for this
    };
    // One look at the attempt with `nonce`; does not undo.
    Tick watch_tick(const Nonce& nonce);
    // The watch thread's loop: a tick every WATCH_TICK until the attempt
    // ends, undoing it at the first reason.
    void watch(const Nonce& nonce);
    // Starts the watch on a thread "upgrade watch".
    base::Result<os::thread::NamedThread> start_watch(const Nonce& nonce);

    outbox::Outbox& outbox() const { return *outbox_; }
    Host& host() const { return host_; }
    base::Clock& clock() const { return clock_; }

private:
    std::shared_ptr<outbox::Outbox> outbox_;
    Host& host_;
    base::Clock& clock_;
    std::atomic<bool> starting_{false};
    std::atomic<uint64_t> incarnations_{0};

    std::shared_mutex rw_;
    std::unique_ptr<Attempt> attempt_;
    std::deque<Retired> retired_;

    std::mutex numbering_mu_;
    std::optional<Numbering> numbering_;
};

}  // namespace brisel_mux::keeper::upgrade
