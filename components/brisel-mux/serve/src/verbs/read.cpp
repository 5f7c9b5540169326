#include "brisel_mux/serve/verbs/read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/utf8.hpp"
#include "brisel_mux/serve/pane/mailbox.hpp"
#include "brisel_mux/serve/refusal.hpp"
#include "brisel_mux/serve/verbs/numbers.hpp"
#include "brisel_mux/serve/verbs/params.hpp"
#include "brisel_vt/vt_term.hpp"

namespace brisel_mux::serve::verbs {

using base::json::Json;
using control::Failure;

ReadAsk read_ask(const Json& params, std::string pane_id) {
    ReadAsk ask;
    ask.pane_id = std::move(pane_id);
    auto non_empty = [&](std::string_view name, std::string fallback) {
        auto t = params::text(params, name);
        return t && !t->empty() ? *t : fallback;
    };
    ask.source = non_empty("source", "visible");
    ask.format = non_empty("format", "text");
    ask.lines = params::number(params, "lines", READ_ROWS_MAX).value_or(80);
    ask.first = params::number(params, "first").value_or(0);
    ask.count = params::number(params, "count", READ_ROWS_MAX).value_or(ask.lines);
    return ask;
}

control::Outcome read_text(const ReadAsk& ask, const brisel_vt::term::VtTerm& term) {
    std::string text;
    if (ask.format == "vt" || ask.format == "ansi") {
        const uint64_t history = ask.source == "visible" ? 0 : ask.lines;
        auto snap = term.snapshot(history);
        if (!snap) return Failure{"failed", std::string(brisel_vt::term::InSync::MESSAGE)};
        text = base::utf8::lossy(snap->bytes);
    } else {
        const auto rows = term.text();
        if (ask.source == "visible") {
            text = rows.visible();
        } else if (ask.source == "recent") {
            text = rows.recent(ask.lines, false);
        } else if (ask.source == "recent_unwrapped") {
            text = rows.recent(ask.lines, true);
        } else if (ask.source == "range") {
            text = rows.range(ask.first, ask.count);
        } else {
            return params::bad_params("source is visible, recent, recent_unwrapped or range, not " +
                                      ask.source);
        }
    }
    Json read = Json::object();
    read["pane_id"] = ask.pane_id;
    read["source"] = ask.source;
    read["format"] = ask.format;
    read["text"] = std::move(text);
    read["truncated"] = false;
    read["offset"] = term.fed();
    return Json{{"read", std::move(read)}};
}

base::Result<std::string, Failure> resolve_target(brain::Brain& brain, const Json& params) {
    auto target = params::text(params, {"target", "pane", "pane_id"});
    if (!target || target->empty()) return base::fail_with(params::bad_params("target is missing"));
    auto ref = brain.plane();
    const auto& panes = ref.plane.session().panes;
    if (panes.contains(*target)) return *target;
    std::vector<std::string> found;
    for (const auto& [id, rec] : panes) {
        if (rec.agent == *target || rec.label == *target) found.push_back(id);
    }
    if (found.empty()) {
        return base::fail_with(
            Failure{"not_found", fmt::format("no agent {} here", serve::quoted(*target))});
    }
    if (found.size() > 1) {
        return base::fail_with(Failure{"ambiguous_target",
                                       fmt::format("{} panes answer to {}: name one by its pane id",
                                                   found.size(), serve::quoted(*target))});
    }
    return found.front();
}

void on_actor(const std::shared_ptr<brain::Brain>& brain,
              const std::shared_ptr<control::ReplySink>& conn, uint64_t request, const Json& params,
              TermStep step) {
    auto pane = live_pane(*brain, params);
    if (!pane) {
        control::reply(*conn, request, pane.error());
        return;
    }
    // `live_pane` took the id from these names, so it is there.
    const std::string id = params::text(params, params::PANE).value_or("");
    std::weak_ptr<brain::Brain> weak = brain;
    std::weak_ptr<pane::Pane> seen = *pane;
    (*pane)->tell(pane::LookNow{pane::Look(
        [weak, seen, conn, request, id, step = std::move(step)](brisel_vt::term::VtTerm* term) {
            if (term) {
                step(*term, *conn, request);
                return;
            }
            // Let go unrun: either the actor holds no terminal, or it ended
            // first, and then the pane's program has ended or the pane is no
            // longer the brain's.
            auto b = weak.lock();
            auto p = seen.lock();
            const bool still = b && p && !p->exited && b->pane(p->id()) == p;
            control::reply(*conn, request,
                           still ? Failure{"failed", "the pane has no terminal"}
                                 : params::not_found("pane", id));
        })});
}

void pane_read(const std::shared_ptr<brain::Brain>& brain,
               const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
               const Json& params) {
    ReadAsk ask = read_ask(params, params::text(params, params::PANE).value_or(""));
    on_actor(brain, conn, request, params,
             [ask = std::move(ask)](const brisel_vt::term::VtTerm& term, control::ReplySink& to,
                                    uint64_t id) { control::reply(to, id, read_text(ask, term)); });
}

void agent_read(const std::shared_ptr<brain::Brain>& brain,
                const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
                const Json& params) {
    auto id = resolve_target(*brain, params);
    if (!id) {
        control::reply(*conn, request, id.error());
        return;
    }
    Json copy = params.is_object() ? params : Json::object();
    copy["pane"] = *id;
    if (!copy.contains("source")) copy["source"] = "recent";
    pane_read(brain, conn, request, copy);
}

}  // namespace brisel_mux::serve::verbs
