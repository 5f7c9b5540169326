// The hook protocol's lines as the brain answers them.
#include <utility>

#include "brisel_mux/serve/brain.hpp"
#include "mux_proto/ctrl.hpp"

namespace brisel_mux::serve::brain {

base::json::Json Brain::compat_line(std::string_view line, std::optional<uint32_t>) const {
    using base::json::Json;
    // The id and method are echoed when the line carries them; anything
    // else (not JSON, not an object) is a request for the empty method.
    Json id = nullptr;
    mux_proto::ctrl::Request request;
    if (auto value = base::json::parse(line, 128); value && value->is_object()) {
        if (auto it = value->find("id"); it != value->end()) id = *it;
        if (auto it = value->find("method"); it != value->end() && it->is_string()) {
            request.method = it->get<std::string>();
        }
    }
    const auto refusal = mux_proto::ctrl::Response::unknown_verb(request);
    Json reply = Json::object();
    reply["id"] = std::move(id);
    reply["error"] = Json{{"code", refusal.error->code}, {"message", refusal.error->message}};
    return reply;
}

}  // namespace brisel_mux::serve::brain
