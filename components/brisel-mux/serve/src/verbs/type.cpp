#include "brisel_mux/serve/verbs/type.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "brisel_mux/serve/keys.hpp"
#include "brisel_mux/serve/pane/mailbox.hpp"
#include "brisel_mux/serve/paste.hpp"
#include "brisel_mux/serve/verbs/edit.hpp"
#include "brisel_mux/serve/verbs/numbers.hpp"
#include "brisel_mux/serve/verbs/params.hpp"
#include "brisel_mux/serve/verbs/read.hpp"
#include "brisel_mux/serve/verbs/restart.hpp"
#include "brisel_mux/serve/verbs/spawn_params.hpp"
#include "brisel_vt/vt_term.hpp"

namespace brisel_mux::serve::verbs {

using base::json::Json;
using control::Failure;

namespace {

constexpr std::string_view EXITED = "the pane's program has exited";

Failure exited() {
    return Failure{"failed", std::string(EXITED)};
}

// A look came back unrun: the actor ended before it, because the pane's
// program ended or the pane left the brain.
Failure dropped(const pane::Pane& pane, std::string_view pane_id) {
    return pane.exited.load() ? exited() : params::not_found("pane", pane_id);
}

uint64_t deadline_ms(const Json& params) {
    return params::number(params, "deadline_ms").value_or(TYPE_DEADLINE_MS);
}

// What the paste and the Enter after it share.
struct Typing {
    std::weak_ptr<brain::Brain> brain;
    std::shared_ptr<pane::Pane> pane;
    std::string pane_id;
    Typed done;
    Prompting prompting;
    // Set before the paste when an input field was recognised.
    std::optional<PromptProfile> profile;
    size_t chars = 0;
    SettleState settle;
    base::MonoTime give_up{};
};

size_t chars_of(std::string_view text) {
    // Every byte but UTF-8's continuation bytes starts a character.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The brain, when the typing goes on at this look: a look dropped with its
// actor and a program that exited are answered here, and a brain that has
// gone answers nobody.
std::shared_ptr<brain::Brain> still_typing(Typing& typing, const brisel_vt::term::VtTerm* term) {
    if (!term) {
        typing.done(dropped(*typing.pane, typing.pane_id));
        return nullptr;
    }
    if (typing.pane->exited.load()) {
        typing.done(exited());
        return nullptr;
    }
    return typing.brain.lock();
}

void enter_at(std::shared_ptr<Typing> typing, base::MonoTime at) {
    typing->pane->tell(pane::LookAt{
        at, pane::Look([typing](brisel_vt::term::VtTerm* term) {
            auto b = still_typing(*typing, term);
            if (!b) return;
            const auto now = b->clock().now();
            if (typing->profile && typing->prompting.settled && now < typing->give_up &&
                !typing->prompting.settled(term, *typing->profile, typing->chars, typing->settle,
                                           now)) {
                // Looked at again until it settles; a field that
                // never does still gets its Enter.
                enter_at(typing, std::min(now + FIELD_LOOK_EVERY, typing->give_up));
                return;
            }
            b->type_into(typing->pane->id(), base::Bytes{13});
            typing->done(Json::object());
        })});
}

void press_enter(std::shared_ptr<Typing> typing) {
    auto brain = typing->brain.lock();
    if (!brain) return;
    const auto now = brain->clock().now();
    if (typing->profile) {
        typing->give_up = now + FIELD_SETTLE_MAX;
        enter_at(std::move(typing), now + FIELD_FIRST_LOOK);
    } else {
        typing->give_up = now + ENTER_AFTER;
        enter_at(std::move(typing), now + ENTER_AFTER);
    }
}

}  // namespace

void type_text(const std::shared_ptr<brain::Brain>& brain, const std::shared_ptr<pane::Pane>& pane,
               std::string pane_id, std::string text, uint64_t deadline_ms, Typed done) {
    type_text(brain, pane, std::move(pane_id), std::move(text), deadline_ms, std::move(done),
              Prompting{});
}

void type_text(const std::shared_ptr<brain::Brain>& brain, const std::shared_ptr<pane::Pane>& pane,
               std::string pane_id, std::string text, uint64_t deadline_ms, Typed done,
               Prompting prompting) {
    auto typing = std::make_shared<Typing>();
    typing->brain = brain;
    typing->pane = pane;
    typing->pane_id = std::move(pane_id);
    typing->done = std::move(done);
    typing->prompting = std::move(prompting);
    const auto deadline = brain->clock().now() + std::chrono::milliseconds(deadline_ms);
    pane->tell(pane::LookSettled{
        deadline, pane::Look([typing, text = std::move(text)](brisel_vt::term::VtTerm* term) {
            auto b = still_typing(*typing, term);
            if (!b) return;
            if (typing->prompting.recognise) {
                typing->profile = typing->prompting.recognise(*term);
                if (typing->profile) typing->chars = chars_of(text);
            }
            const bool bracketed =
                term->terminal().mode.contains(kestrel_terminal::term::TermMode::BRACKETED_PASTE);
            b->type_into(typing->pane->id(), paste::paste_bytes(base::as_bytes(text), bracketed));
            press_enter(typing);
        })});
}

std::optional<Json> agent_record(brain::Brain& brain, const std::string& pane_id) {
    auto ref = brain.plane();
    const auto& session = ref.plane.session();
    auto record = session.pane_json(pane_id, brain.clock().now());
    if (!record) return std::nullopt;
    const auto& rec = session.panes.at(pane_id);
    auto or_null = [](const std::optional<std::string>& text) {
        return text ? Json(*text) : Json(nullptr);
    };
    (*record)["name"] = or_null(rec.label);
    (*record)["terminal_title_stripped"] = or_null(rec.title);
    (*record)["focused"] = false;
    (*record)["screen_detection_skipped"] = false;
    (*record)["launch_pending"] = false;
    (*record)["interactive_ready"] = rec.keeper != 0;
    (*record)["state_change_seq"] = 0;
    return record;
}

void pane_send_keys(const std::shared_ptr<brain::Brain>& brain,
                    const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
                    const Json& params) {
    auto pane = live_pane(*brain, params);
    if (!pane) return control::reply(*conn, request, pane.error());
    auto names = params::text_list(params, "keys");
    if (!names) return control::reply(*conn, request, names.error());
    if (!*names) return control::reply(*conn, request, params::bad_params("keys is missing"));
    for (const auto& name : **names) {
        if (!keys::parse(name)) {
            return control::reply(*conn, request,
                                  Failure{"invalid_key", "unsupported key " + name});
        }
    }
    if ((*pane)->exited.load()) return control::reply(*conn, request, exited());
    const std::string id = params::text(params, params::PANE).value_or("");
    std::weak_ptr<brain::Brain> weak = brain;
    auto held = *pane;
    held->tell(pane::LookNow{pane::Look([weak, held, conn, request, id, names = std::move(**names)](
                                            brisel_vt::term::VtTerm* term) {
        if (!term) return control::reply(*conn, request, dropped(*held, id));
        const auto modes = term->key_modes();
        auto bytes = keys::encode_all(names, modes.flags, modes.app_cursor);
        // Every name parsed before the step, so this cannot refuse.
        if (!bytes) {
            return control::reply(*conn, request,
                                  Failure{"invalid_key", "unsupported key " + bytes.error().name});
        }
        auto b = weak.lock();
        if (!b) return;
        if (!bytes->empty()) b->type_into(held->id(), std::move(*bytes));
        control::reply(*conn, request, Json::object());
    })});
}

void pane_run(const std::shared_ptr<brain::Brain>& brain,
              const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
              const Json& params) {
    auto pane = live_pane(*brain, params);
    if (!pane) return control::reply(*conn, request, pane.error());
    auto text = params::text(params, "text");
    if (!text) return control::reply(*conn, request, params::bad_params("text is missing"));
    const std::string id = params::text(params, params::PANE).value_or("");
    const auto agent = params::text(params, "agent");
    if (agent && !agent->empty()) {
        const auto now = brain->clock().now();
        session_edit(*brain, [&](session::Session& session) -> std::optional<Failure> {
            auto it = session.panes.find(id);
            if (it != session.panes.end()) {
                it->second.typed_agent(agent_label(*agent, *session.agent_rules), false,
                                       *session.agent_rules, now);
            }
            return std::nullopt;
        });
    }
    const bool stamp = agent.has_value();
    std::weak_ptr<brain::Brain> weak = brain;
    type_text(brain, *pane, id, std::move(*text), deadline_ms(params),
              [weak, stamp, id, conn, request](control::Outcome outcome) {
                  // The typed agent's bookkeeping follows whatever the outcome.
                  if (auto b = weak.lock(); b && stamp) {
                      b->pool()->run([weak, id] {
                          if (auto held = weak.lock()) stamp_typed_agent(*held, id);
                      });
                  }
                  control::reply(*conn, request, std::move(outcome));
              });
}

void agent_prompt(const std::shared_ptr<brain::Brain>& brain,
                  const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
                  const Json& params) {
    auto id = resolve_target(*brain, params);
    if (!id) return control::reply(*conn, request, id.error());
    auto text = params::text(params, "text");
    if (!text) return control::reply(*conn, request, params::bad_params("text is missing"));
    auto pane = live_pane(*brain, Json{{"pane", *id}});
    if (!pane) return control::reply(*conn, request, pane.error());
    std::weak_ptr<brain::Brain> weak = brain;
    type_text(brain, *pane, *id, std::move(*text), deadline_ms(params),
              [weak, conn, request, id = *id](control::Outcome outcome) {
                  if (std::holds_alternative<Failure>(outcome)) {
                      return control::reply(*conn, request, std::move(outcome));
                  }
                  auto b = weak.lock();
                  auto record = b ? agent_record(*b, id) : std::nullopt;
                  if (!record) return control::reply(*conn, request, params::not_found("pane", id));
                  control::reply(*conn, request,
                                 Json{{"type", "agent_prompted"}, {"agent", std::move(*record)}});
              });
}

control::Outcome agent_get(brain::Brain& brain, const Json& params) {
    auto id = resolve_target(brain, params);
    if (!id) return id.error();
    auto record = agent_record(brain, *id);
    if (!record) return params::not_found("pane", *id);
    return Json{{"type", "agent_info"}, {"agent", std::move(*record)}};
}

}  // namespace brisel_mux::serve::verbs
