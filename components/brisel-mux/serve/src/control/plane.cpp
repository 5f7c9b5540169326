#include "brisel_mux/serve/control/plane.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace brisel_mux::serve::control {

SessionCommit session_commit() {
    return [](session::Session& s, std::vector<Json> extra,
              base::MonoTime now) -> std::optional<Published> {
        auto batch = s.commit(std::move(extra), now);
        if (!batch) return std::nullopt;
        return Published{batch->seq, std::move(batch->ops)};
    };
}

Plane::Plane(session::Session session, SessionCommit commit, const base::Clock& clock,
             std::string version)
    : session_(std::move(session)),
      commit_(std::move(commit)),
      clock_(clock),
      version_(std::move(version)) {
    assert(commit_);
}

bool Plane::commit(std::vector<Json> extra) {
    auto published = commit_(session_, std::move(extra), clock_.now());
    if (!published) return false;
    assert(!published->ops.empty());
    // Built once; each subscriber gets its own copy.
    Json ops = Json::array();
    for (auto& op : published->ops) ops.push_back(std::move(op));
    Json data = Json::object();
    data["rev"] = published->rev;
    data["ops"] = std::move(ops);
    broadcast(subscribers_, "session.delta", data);
    return true;
}

void Plane::subscribe(std::shared_ptr<ReplySink> conn) {
    assert(conn);
    unsubscribe(conn->id());
    subscribers_.push_back(std::move(conn));
}

void Plane::unsubscribe(uint64_t id) {
    std::erase_if(subscribers_, [id](const auto& conn) { return conn->id() == id; });
}

void broadcast(const Subscribers& to, std::string_view kind, const Json& data) {
    for (const auto& conn : to) conn->event(std::string(kind), data);
}

mux_proto::ctrl::Response response_of(uint64_t id, Outcome outcome) {
    mux_proto::ctrl::Response response;
    response.id = id;
    if (auto* failure = std::get_if<Failure>(&outcome)) {
        response.error =
            mux_proto::ctrl::CtrlError{std::move(failure->code), std::move(failure->message)};
    } else {
        response.result = std::move(std::get<Json>(outcome));
    }
    return response;
}

void reply(ReplySink& conn, uint64_t id, Outcome outcome) {
    conn.respond(response_of(id, std::move(outcome)));
}

bool wait_while_frozen(const Pending&) {
    return false;
}

}  // namespace brisel_mux::serve::control
