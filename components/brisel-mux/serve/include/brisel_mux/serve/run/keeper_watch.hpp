// The keeper processes a brain watches, for a keeper that dies while its
// socket stays open (a child of it may hold the socket).
//
// Two slots: the keeper the brain serves under, and the successor a keeper
// hand-off announces. The keeper counts as alive while either runs, so a
// brain is never ended in the middle of a hand-off. Every check is a
// zero-time wait on a pidfd: the watch never blocks on the keeper.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "os/pid.hpp"

namespace brisel_mux::serve::run {

// One process the watch can ask about.
class WatchedProcess {
public:
    virtual ~WatchedProcess() = default;
    virtual bool ended() = 0;
};

// Opens a process for watching; the error is "cannot watch pid N: ...".
using ProcessOpener = std::function<base::Result<std::unique_ptr<WatchedProcess>>(uint32_t pid)>;
// Over the system's pidfd.
ProcessOpener system_opener();

class KeeperWatch {
public:
    KeeperWatch(uint32_t keeper_pid, std::unique_ptr<WatchedProcess> keeper,
                ProcessOpener opener = system_opener());

    // A hand-off announced `pid`: it is watched beside the keeper (unless it
    // is the keeper itself). A process that cannot be opened is not watched.
    void watch_successor(uint32_t pid);
    // The hand-off is done: the keeper slot watches `pid`, taking the
    // successor slot's process when it is that one; the successor slot ends
    // empty.
    void follow_successor(uint32_t pid);
    // The hand-off failed: the successor is no longer watched.
    void forget_successor();

    // Whether the keeper or the announced successor still runs.
    bool alive();

    std::optional<uint32_t> keeper_pid() const;
    std::optional<uint32_t> successor_pid() const;

private:
    struct Slot {
        uint32_t pid;
        std::unique_ptr<WatchedProcess> process;
    };
    std::optional<Slot> open_slot(uint32_t pid);

    ProcessOpener opener_;
    mutable std::mutex mu_;
    std::optional<Slot> keeper_;
    std::optional<Slot> successor_;
};

inline constexpr std::chrono::milliseconds KEEPER_WATCH_EVERY{250};
inline constexpr std::chrono::seconds KEEPER_GONE_LIMIT{3};

// What start-up makes of the keeper connection's peer pid: a watch, or none
// and the line that says why (logged).
std::shared_ptr<KeeperWatch> start_watch(const base::Result<pid_t>& keeper_pid,
                                         const ProcessOpener& opener = system_opener());

// The text the watch ends the brain with.
std::string keeper_gone_text();

// The watch's thread body: sleeps, then every 250 ms checks the watch until
// `superseded`; once the keeper has been seen gone for 3 s without a break,
// calls `lost` with the keeper-gone text and returns.
void keeper_watch_loop(KeeperWatch& watch, base::Clock& clock,
                       const std::function<bool()>& superseded,
                       const std::function<void(const std::string&)>& lost);

}  // namespace brisel_mux::serve::run
