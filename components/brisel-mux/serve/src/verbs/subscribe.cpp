#include "brisel_mux/serve/verbs/subscribe.hpp"

#include "brisel_mux/serve/control/plane.hpp"
#include "brisel_mux/serve/verbs/params.hpp"

namespace brisel_mux::serve::verbs {

using base::json::Json;

void session_subscribe(brain::Brain& brain, const std::shared_ptr<control::ReplySink>& conn,
                       uint64_t id, const Json& params) {
    auto since = params::number(params, "since");
    auto now = brain.clock().now();
    auto ref = brain.plane();
    auto& plane = ref.plane;
    auto& session = plane.session();
    plane.unsubscribe(conn->id());
    Json result = Json::object();
    result["instance_uuid"] = session.ids.instance_uuid;
    result["rev"] = session.rev;
    std::optional<std::vector<session::Batch>> missed;
    if (since) missed = session.since(*since, now);
    if (missed) {
        result["since"] = *since;
        control::reply(*conn, id, std::move(result));
        for (auto& batch : *missed) {
            Json data = Json::object();
            data["rev"] = batch.seq;
            Json ops = Json::array();
            for (auto& op : batch.ops) ops.push_back(std::move(op));
            data["ops"] = std::move(ops);
            conn->event("session.delta", std::move(data));
        }
    } else {
        result["snapshot"] = session.snapshot(plane.version(), now);
        control::reply(*conn, id, std::move(result));
    }
    plane.subscribe(conn);
}

}  // namespace brisel_mux::serve::verbs
