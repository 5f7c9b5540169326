// What a pane's core needs of the barrier journal that numbers the pane's
// events while a live upgrade tracks it.
//
// The journal proper (numbering, bounded history, pins, cuts and their
// proofs) lives behind this interface; the core only records events into it,
// pins and releases preparation checkpoints, and reads the numbers it sends
// with barrier events. Every call is made under the pane core's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "mux_proto/kp.hpp"

namespace brisel_mux::keeper {

using mux_proto::kp::JournalEvent;
using mux_proto::kp::Preparation;

class EventJournal {
public:
    virtual ~EventJournal() = default;

    // Unique per journal; a preparation names the journal it was made for.
    virtual uint64_t incarnation() const = 0;
    // The number of the last recorded event (0 before the first).
    virtual uint64_t last_seq() const = 0;
    // Numbers and keeps one pane event. Never fails towards the caller.
    virtual void record(const JournalEvent& event) = 0;
    // Pins `checkpoint` for `attempt`, or says in words why not.
    virtual base::Result<void, std::string> pin(uint64_t attempt, Preparation checkpoint) = 0;
    // The attempt of the current pin, if there is one.
    virtual std::optional<uint64_t> pinned_attempt() const = 0;
    // The pin, when it exists and belongs to `attempt`.
    virtual const Preparation* pinned(uint64_t attempt) const = 0;
    // Drops the pin and the cut when the pin belongs to `attempt`.
    virtual void release(uint64_t attempt) = 0;
};

}  // namespace brisel_mux::keeper
