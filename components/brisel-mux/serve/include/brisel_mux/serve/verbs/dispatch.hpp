// Control requests: from a connection's CTRL record to the verb that serves
// it, and the verb's answer back on the same connection.
//
// A verb runs in one of three places: on the connection's thread (its
// answer is sent before `dispatch` returns), on the brain's worker pool (a
// job that owns a `VerbJob` answers when done), or on a pane's actor. Two
// requests of one connection may therefore be answered out of order; a
// client matches answers by id.
#pragma once

#include <array>
#include <memory>
#include <string_view>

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

// The request kept for a verb whose work answers later; it holds the
// connection's output alive until then.
inline VerbJob keep_request(std::shared_ptr<control::ReplySink> conn,
                            mux_proto::ctrl::Request request) {
    return VerbJob{std::move(request), std::move(conn)};
}

// Methods that are never held while an upgrade holds requests: they read,
// or must keep working for the upgrade to finish.
inline constexpr std::array<std::string_view, 20> UNHELD_METHODS = {
    "mux.info",        "pane.get",          "pane.read",         "agent.get",
    "agent.read",      "pane.search",       "pane.layout",       "pane.signal",
    "pane.history",    "agent.explain",     "layout.export",     "worktree.list",
    "peers.letters",   "peers.deliver",     "pane.tombstone",    "pane.send_keys",
    "peers.subscribe", "session.subscribe", "pane.process_info", "peers.unsubscribe",
};

bool is_unheld(std::string_view method);

// Every request a connection reads; runs on that connection's thread.
// Unheld methods run at once; any other waits while an upgrade holds
// requests, then runs.
void control(const std::shared_ptr<brain::Brain>& brain,
             const std::shared_ptr<control::ReplySink>& conn, mux_proto::ctrl::Request request);
// Routes one request by its exact method name; returns once the verb has
// answered or handed its work on. A name the brain does not serve, in any
// other letter case or with a blank added, is answered "unknown_verb".
void dispatch(const std::shared_ptr<brain::Brain>& brain,
              const std::shared_ptr<control::ReplySink>& conn, mux_proto::ctrl::Request request);

}  // namespace brisel_mux::serve::verbs
