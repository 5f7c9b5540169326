// The work a pane's writer thread takes from its queue, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "base/io.hpp"
#include "brisel_mux/keeper/brain_link/channel.hpp"

namespace brisel_mux::keeper {

// Typed into the pane, counted, then acknowledged to the live brain.
struct InputJob {
    base::Bytes bytes;
    uint32_t client = 0;
    uint64_t seq = 0;
    friend bool operator==(const InputJob&, const InputJob&) = default;
};
// A repeat: acknowledged without typing anything.
struct AckJob {
    uint32_t client = 0;
    uint64_t seq = 0;
    friend bool operator==(const AckJob&, const AckJob&) = default;
};
// A terminal reply: typed and counted, never acknowledged.
struct RawJob {
    base::Bytes bytes;
    friend bool operator==(const RawJob&, const RawJob&) = default;
};

// A pane being frozen for a hand-off: the writer answers on `ack` once
// everything queued before has been typed, then waits until every sending
// end of `release` is gone before it takes the next job.
struct FreezeJob {
    Sender<bool> ack;
    std::shared_ptr<Receiver<bool>> release;
    // Two freeze jobs are the same only when they share their channels.
    friend bool operator==(const FreezeJob& a, const FreezeJob& b) {
        return a.release == b.release;
    }
};

using WriterJob = std::variant<InputJob, AckJob, RawJob, FreezeJob>;

// Where a pane operation queues its writer jobs; called under the pane's
// core lock, so jobs enter the queue in the order they were decided.
using JobSink = std::function<void(WriterJob)>;

}  // namespace brisel_mux::keeper
