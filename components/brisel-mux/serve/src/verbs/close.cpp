#include "brisel_mux/serve/verbs/close.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "brisel_mux/serve/refusal.hpp"
#include "brisel_mux/serve/verbs/params.hpp"
#include "brisel_mux/serve/verbs/spawn_params.hpp"

namespace brisel_mux::serve::verbs {

namespace kp = mux_proto::kp;

namespace {

constexpr std::string_view LOG_TARGET = "brisel_mux::serve::verbs";

}  // namespace

std::optional<std::string> pane_param(const Json& p) {
    return params::text(p, params::PANE);
}

uint32_t grace_param(const Json& params) {
    const auto v = params::number(params, "grace_ms");
    return !v || *v > UINT32_MAX ? DEFAULT_GRACE_MS : uint32_t(*v);
}

base::Result<kp::Sig, control::Failure> parse_signal(std::string_view text) {
    std::string up(text);
    for (char& c : up) {
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    }
    std::string_view rest(up);
    while (rest.starts_with("SIG")) rest.remove_prefix(3);
    if (rest == "INT") return kp::Sig::Int;
    if (rest == "TERM") return kp::Sig::Term;
    if (rest == "KILL") return kp::Sig::Kill;
    if (rest == "HUP") return kp::Sig::Hup;
    return base::fail_with(control::Failure{
        "bad_params", fmt::format("signal is INT, TERM, KILL or HUP, not {}", rest)});
}

base::Result<kp::Target, control::Failure> parse_target(std::string_view text) {
    if (text == "leader") return kp::Target::Leader;
    if (text == "group") return kp::Target::Group;
    if (text == "tree") return kp::Target::Tree;
    return base::fail_with(control::Failure{
        "bad_params", fmt::format("target is leader, group or tree, not {}", text)});
}

control::Outcome pane_close(brain::Brain& brain, const Json& params) {
    const auto id = pane_param(params);
    if (!id || id->empty()) return control::Failure{"bad_params", "pane is missing"};
    {
        auto ref = brain.plane();
        if (!ref.plane.session().panes.contains(*id)) {
            return params::failure_of(Refusal::not_found("pane", *id));
        }
    }
    return close_panes(brain, {*id}, grace_param(params), "pane.close");
}

Json close_panes(brain::Brain& brain, const std::vector<std::string>& ids, uint32_t grace_ms,
                 std::string_view verb) {
    std::vector<session::PaneRec> detached;
    {
        auto ref = brain.plane();
        auto& session = ref.plane.session();
        auto undo = session.undo_point();
        for (const auto& id : ids) {
            if (auto rec = session.detach(id)) detached.push_back(std::move(*rec));
        }
        session.note_intent(std::string(verb), session::now_ms(brain.clock()));
        // A change is saved by the state store once there is one.
        ref.plane.commit();
        // A close is never undone: the undo point only goes.
    }
    brain.flush_changes();

    auto closed = Json::array();
    for (const auto& rec : detached) {
        closed.push_back(rec.id);
        if (rec.keeper == 0) continue;  // asleep: no process to end
        brain.note_closing(rec.keeper, brain::ClosingPane{rec.id, rec.label, rec.cwd});
        brain.sink().send(kp::Close{rec.keeper, grace_ms});
    }
    Json out = Json::object();
    out["closed"] = std::move(closed);
    return out;
}

control::Outcome pane_signal(brain::Brain& brain, const Json& params) {
    const auto id = pane_param(params);
    if (!id || id->empty()) return control::Failure{"bad_params", "pane is missing"};
    uint64_t number = 0;
    {
        auto ref = brain.plane();
        const auto& panes = ref.plane.session().panes;
        const auto it = panes.find(*id);
        if (it == panes.end()) return params::failure_of(Refusal::not_found("pane", *id));
        number = it->second.keeper;
    }
    if (number == 0) {
        return control::Failure{"failed", *id + " is asleep: its program is not running"};
    }
    auto text = params::text(params, "signal");
    if (!text) text = params::text(params, "sig");
    if (!text || text->empty()) return control::Failure{"bad_params", "signal is missing"};
    auto sig = parse_signal(*text);
    if (!sig) return sig.error();
    auto target_text = params::text(params, "target");
    if (!target_text || target_text->empty()) target_text = "leader";
    auto target = parse_target(*target_text);
    if (!target) return target.error();

    Json out = Json::object();
    auto pane = brain.pane(number);
    if (pane && !pane->exited.load()) {
        brain.sink().send(kp::Signal{number, *sig, *target});
        out["gone"] = false;
    } else {
        out["gone"] = true;
    }
    return out;
}

void forget_unstarted(brain::Brain& brain, const pane::Failures& failed) {
    if (failed.empty()) return;
    auto ref = brain.plane();
    auto& session = ref.plane.session();
    for (const auto& f : failed) {
        BRISEL_LOG(base::log::Level::Warn, LOG_TARGET, "pane {} did not start: {}", f.name,
                   f.message);
        (void)session.detach(f.name);
    }
    // A change is saved by the state store once there is one.
    ref.plane.commit();
}

bool answer_unstarted(brain::Brain& brain, control::ReplySink& conn, uint64_t request,
                      const pane::Failures& failed) {
    if (failed.empty()) return false;
    // Out of the session before the client hears of it.
    forget_unstarted(brain, failed);
    control::reply(conn, request, control::Failure{"not_started", failed.front().message});
    return true;
}

}  // namespace brisel_mux::serve::verbs
