// Taking over from a keeper that hands itself over.
//
// A keeper started with `--adopt NONCE` is the successor of the keeper that
// started it. It dials that keeper's hand-off socket (named after the
// nonce), proves itself with the nonce, receives the instance lock, the
// listening sockets, the brain it runs and every pane with its descriptors,
// answers how many panes it adopted, receives the brain records held
// meanwhile and then serves the keeper socket in the old keeper's place.
//
//   receive   dial, Hello, Manifest and panes, Taken or Failed, Commit,
//               panes begun, keeper.sock bound over, Ready; returns
//   serve       the brain supervisor and the accept loop; does not return
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/io.hpp"
#include "base/result.hpp"
#include "brisel_mux/keeper/brain_link/accept.hpp"
#include "brisel_mux/keeper/brain_link/supervise.hpp"
#include "brisel_mux/keeper/keep_options.hpp"
#include "os/fd.hpp"
#include "os/instance.hpp"
#include "os/lock.hpp"
#include "os/pipe.hpp"

namespace brisel_mux::keeper::handoff::take {

// How long the successor dials a hand-off socket that is missing or busy.
inline constexpr std::chrono::milliseconds DIAL_LIMIT{10000};
// The exit code of a successor that stops at a fault point.
inline constexpr int FAULT_EXIT_CODE = 7;

// Listens on `path` in place of the keeper that serves there now: binds a
// socket of its own under a temporary name in the same folder and renames
// it over `path`, so a client never finds the name missing, and the peer a
// client sees on its connection is the process that serves it. The old
// keeper's listener stays open but gets no new clients. `lock` is the
// instance lock this process holds (as an open descriptor, handed over).
base::Result<os::pipe::PipeServer> bind_over(const std::filesystem::path& path,
                                             const os::InstanceLock& lock);

// The brain command the keeper before used, moved onto this build when it
// is a plain `brisel-mux serve`; a change is logged.
std::optional<BrainCommand> rebase_brain_command(std::optional<BrainCommand> before);

struct Params {
    base::Bytes nonce;
    // The instance's places; the hand-off socket is in its folder.
    os::net::Endpoints places;
    std::chrono::milliseconds dial_limit = DIAL_LIMIT;
    base::Clock* clock = &base::SystemClock::instance();
};

// What a take-over leaves to serve with. The keeper's panes are begun and
// the keeper before has been told Ready: it is about to exit.
struct TakenInstance {
    std::shared_ptr<Keeper> keeper;
    // keeper.sock, bound over the one the keeper before served.
    os::pipe::PipeServer server;
    // The instance lock, through the descriptor the keeper before handed.
    os::InstanceLock lock;
    // The keeper before's own listener of keeper.sock: kept open for the
    // life of the process, never accepted on.
    os::Fd handed_listener;
};

// Takes over from the keeper that started this process. The error is the
// text the keeper did not start with; by then every descriptor received is
// closed and the keeper before, hearing nothing more, undoes its hand-off.
// The fault points of `options.handoff_fault` end the process with
// FAULT_EXIT_CODE or park it until the keeper before hangs up.
base::Result<TakenInstance, std::string> receive(const KeepOptions& options, const Params& params);

// Starts the brain supervisor (with the brain the keeper before handed, if
// any) and serves the keeper socket, ready to hand itself on in turn.
// Returns only when the socket is cancelled.
base::Status serve(TakenInstance& taken, const KeepOptions& options);

}  // namespace brisel_mux::keeper::handoff::take
