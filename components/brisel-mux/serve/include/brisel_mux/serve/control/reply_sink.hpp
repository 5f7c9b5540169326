// What a client connection's output side offers the control plane: its id,
// its numbered events and its responses. The connection output queue
// implements it.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "mux_proto/ctrl.hpp"

namespace brisel_mux::serve::control {

// The output side of one client connection, as the plane sees it: the
// connection output queue implements it. Both calls queue and never wait
// for the client; a connection that has gone or was given up drops what it
// is given, and the caller is not told.
class ReplySink {
public:
    virtual ~ReplySink() = default;
    // Unique within the brain's run; subscriptions are matched by it, never
    // by handle identity.
    virtual uint64_t id() const = 0;
    // The connection's next numbered event.
    virtual void event(std::string kind, base::json::Json data) = 0;
    // A response on the control stream.
    virtual void respond(const mux_proto::ctrl::Response& response) = 0;
};

}  // namespace brisel_mux::serve::control
