// Control requests: from a connection's CTRL record to the verb that serves
// it, and the verb's answer back on the same connection.
#pragma once

#include <memory>

#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/control/reply_sink.hpp"
#include "mux_proto/ctrl.hpp"

namespace brisel_mux::serve::verbs {

// A request kept whole with the connection that asked, for work that answers
// later (a pool job, an actor's closure, a request held in an upgrade).
struct VerbJob {
    mux_proto::ctrl::Request request;
    std::shared_ptr<control::ReplySink> conn;
};

// Every request a connection reads; runs on that connection's thread.
void control(const std::shared_ptr<brain::Brain>& brain,
             const std::shared_ptr<control::ReplySink>& conn, mux_proto::ctrl::Request request);
// Routes one request by its method; returns once the verb has answered or
// handed its work on.
void dispatch(const std::shared_ptr<brain::Brain>& brain,
              const std::shared_ptr<control::ReplySink>& conn, mux_proto::ctrl::Request request);

}  // namespace brisel_mux::serve::verbs
