// Pausing the keeper socket's accept loop while this keeper hands itself
// over.
//
// During a hand-off no new brain may attach to the old keeper: the loop
// parks, and clients that dial meanwhile wait in the socket's backlog. A
// hand-off that is undone opens the gate again and the loop accepts them.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "os/event.hpp"
#include "os/pipe.hpp"

namespace brisel_mux::keeper {

struct Keeper;

class AcceptGate {
public:
    static base::Result<std::shared_ptr<AcceptGate>> make();

    // ---- the accept loop's side ----
    // Blocks while the gate is paused.
    void park_while_paused();
    // Waits until a client dials `server` (true), or the gate is being
    // paused, or `poll_for` has passed (false).
    bool wait_client(const os::pipe::PipeServer& server, base::Millis poll_for);

    // ---- the hand-off's side ----
    // Closes the gate and waits at most `max` for the loop to park; true
    // once it has. The gate stays closed either way until `resume`.
    bool pause(base::Millis max);
    void resume();
    bool paused() const;

    explicit AcceptGate(os::Event wake) : wake_(std::move(wake)) {}

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = true;
    bool parked_ = false;
    os::Event wake_;  // set while paused, so a waiting loop wakes
};

// The accept loop of the keeper socket, parking whenever `gate` is paused.
// Returns once `server` is cancelled.
void serve_kp_gated(const std::shared_ptr<Keeper>& keeper, os::pipe::PipeServer& server,
                    AcceptGate* gate);

}  // namespace brisel_mux::keeper
