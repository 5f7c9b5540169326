// Where the brain sends KP records for its keeper.
//
// Every thread that speaks to the keeper (pane actors, client threads, the
// clocks, the keeper reader) holds the brain's one sink. The plain sink
// writes each record to the keeper connection; the holding sink of an
// upgrade's candidate keeps them back until the take-over.
#pragma once

#include <optional>
#include <string>

#include "mux_proto/kp.hpp"

namespace brisel_mux::serve {

class KpSink {
public:
    virtual ~KpSink() = default;
    // Sends one record; a failure is the sink's own to handle and report.
    virtual void send(const mux_proto::kp::Record& record) = 0;
    // Whether records are being held back (the brain is a candidate).
    virtual bool holding() const = 0;
    // The error that ended a candidacy, if any.
    virtual std::optional<std::string> candidate_error() const = 0;
    // Records that the candidacy failed; the first failure is kept.
    virtual void fail_candidate(std::string text) = 0;
};

}  // namespace brisel_mux::serve
