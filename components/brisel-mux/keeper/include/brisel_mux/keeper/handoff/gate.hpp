// What a brain's records meet while this keeper may be handing itself over
// to a successor keeper.
//
// The record handling asks the gate about every Handoff request, every Ping
// (one may be the brain's mark) and every record that reaches the upgrade
// gate (while a hand-off runs, records are held for the successor instead
// of being carried out).
#pragma once

#include <cstdint>

#include "mux_proto/kp.hpp"

namespace brisel_mux::keeper::handoff {

class Gate {
public:
    virtual ~Gate() = default;
    // A brain's request to hand the keeper over. `upgrade_busy` is true
    // while a brain upgrade is open or its candidate is being started. The
    // gate answers refusals itself and runs an accepted hand-off on a
    // thread of its own.
    virtual void request(uint64_t conn, const mux_proto::kp::Handoff& request,
                         bool upgrade_busy) = 0;
    // True while a hand-off runs.
    virtual bool running() const = 0;
    // True when a Ping with `token` was the mark a running hand-off waits
    // for (no Pong is sent for it).
    virtual bool take_mark(uint64_t token) = 0;
    // True when `record` of brain `conn` was held for the hand-off instead
    // of being carried out.
    virtual bool hold(uint64_t conn, mux_proto::kp::Record& record) = 0;
};

}  // namespace brisel_mux::keeper::handoff
