// The control plane: the one place through which changes of the session
// become visible to clients.
//
// The plane owns the brain's `Session` and the list of connections that
// asked for session deltas. Every verb or job that changes the session ends
// with `Plane::commit`, which numbers what changed and queues it as one
// "session.delta" event {"rev": n, "ops": [...]} to every subscriber, in the
// order they subscribed. The same list carries the pane events
// ("pane.bell", "pane.notify") through `broadcast`.
//
// The brain keeps exactly one plane behind one lock, the plane lock; the
// caller holds it for every member call below. Because a delta is queued to
// every subscriber before that lock is released, all subscribers see deltas
// in revision order, and a reply sent after a commit follows its delta on
// the same connection. `reply` needs no plane lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "brisel_mux/serve/control/reply_sink.hpp"
#include "brisel_mux/serve/session/session.hpp"
#include "mux_proto/ctrl.hpp"

namespace brisel_mux::serve::control {

using base::json::Json;

using Subscribers = std::vector<std::shared_ptr<ReplySink>>;

// What a session commit published: the revision it used and its ops, never
// empty.
struct Published {
    uint64_t rev = 0;
    std::vector<Json> ops;
};

// The session's own commit: diffs the session against what it last
// published, appends `extra`, and answers the numbered batch, or nothing
// when the list would be empty (no revision is then used). The session's
// view code provides it.
using SessionCommit = std::function<std::optional<Published>(
    session::Session&, std::vector<Json> extra, base::MonoTime now)>;

// `Session::commit` as a `SessionCommit`: what a running brain's plane uses.
SessionCommit session_commit();

// The multiplexer's version text that the plane carries.
inline constexpr std::string_view PLANE_VERSION = "0.3.5";

class Plane {
public:
    // Owns `session` from now on; no subscribers.
    Plane(session::Session session, SessionCommit commit, const base::Clock& clock,
          std::string version = std::string(PLANE_VERSION));

    // Commits the session with the caller's `extra` ops and queues the
    // delta to every subscriber. True exactly when a delta was produced and
    // sent; the caller then tells the state writer that the session changed.
    // False uses no revision and sends nothing.
    bool commit(std::vector<Json> extra = {});

    // Puts `conn` at the end of the list, taking out its earlier entry: a
    // connection is listed at most once.
    void subscribe(std::shared_ptr<ReplySink> conn);
    // Removes every subscription of connection `id`, keeping the others'
    // order. Also what a connection's end does.
    void unsubscribe(uint64_t id);

    const Subscribers& subscribers() const { return subscribers_; }
    session::Session& session() { return session_; }
    const session::Session& session() const { return session_; }
    const std::string& version() const { return version_; }

private:
    session::Session session_;
    SessionCommit commit_;
    const base::Clock& clock_;
    Subscribers subscribers_;
    std::string version_;
};

// Queues event `kind` with its own copy of `data` to every connection of
// `to`, in list order.
void broadcast(const Subscribers& to, std::string_view kind, const Json& data);

// A verb's failure: a short fixed code ("bad_params", "not_found",
// "failed", "upgrading", ...) and a message for a person.
struct Failure {
    std::string code;
    std::string message;
};

// A verb's outcome: its result, or a failure.
using Outcome = std::variant<Json, Failure>;

// The control response for request `id`: "result" on success, "error" on
// failure, never both.
mux_proto::ctrl::Response response_of(uint64_t id, Outcome outcome);

// Answers request `id` on `conn` with `outcome`. Takes no plane lock.
void reply(ReplySink& conn, uint64_t id, Outcome outcome);

// A control request being served on the worker pool.
struct Pending {
    mux_proto::ctrl::Request request;
    std::shared_ptr<ReplySink> conn;
};

// Whether `pending` was handed to a live upgrade's held queue, in which case
// the caller stops without answering. No brain is an upgrade's candidate
// yet, so nothing ever freezes it: always false.
bool wait_while_frozen(const Pending& pending);

}  // namespace brisel_mux::serve::control
