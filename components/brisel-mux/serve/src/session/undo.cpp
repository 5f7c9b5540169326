// Undo points, the shape fingerprint and the small readers around them.
#include <algorithm>
#include <array>
#include <chrono>

#include "brisel_mux/serve/session/session.hpp"

namespace brisel_mux::serve::session {

using base::json::Json;

Named named_stored(const std::optional<std::string>& word, std::string_view label) {
    if (word) return *word == "rule" ? Named::Rule : Named::Hand;
    const bool digits = !label.empty() && std::all_of(label.begin(), label.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
    return digits ? Named::Rule : Named::Unset;
}

std::optional<Json> Space::tree() const {
    if (worktree) return worktree;
    if (pending && pending->value) return pending->value;
    return std::nullopt;
}

uint64_t now_ms(const base::Clock& clock) {
    const int64_t ms = base::unix_millis(clock.wall_now());
    return ms < 0 ? 0 : uint64_t(ms);
}

UndoPoint Session::undo_point() const {
    UndoPoint point{spaces, tabs, panes, cleared, shell, theme, config_rev};
    for (auto& s : point.spaces) {
        s.checkout_folder.reset();
        s.checkout_facts.reset();
        s.checkout_read_at.reset();
    }
    return point;
}

void Session::undo(UndoPoint point) {
    for (auto& s : point.spaces) {
        if (Space* now = space_at(s.id)) {
            s.checkout_folder = std::move(now->checkout_folder);
            s.checkout_facts = std::move(now->checkout_facts);
            s.checkout_read_at = now->checkout_read_at;
        }
    }
    spaces = std::move(point.spaces);
    tabs = std::move(point.tabs);
    panes = std::move(point.panes);
    cleared = std::move(point.cleared);
    shell = std::move(point.shell);
    theme = std::move(point.theme);
    config_rev = point.config_rev;
}

void Session::note_intent(std::string by, uint64_t at_ms) {
    if (panes.empty()) cleared = Cleared{std::move(by), at_ms};
}

base::Result<std::pair<std::string, uint64_t>, Refusal> Session::new_pane_ids(IdBook& ids) {
    auto n = ids.take(IdKind::Spawn);
    if (!n) return base::fail_with(std::move(n.error()));
    return std::make_pair(std::string(kind_prefix(IdKind::Spawn)) + std::to_string(*n), *n);
}

namespace {

void feed_text(base::SipHasher& h, const std::string& text) {
    h.update(std::string_view(text));
    h.update_byte(0xFF);
}

void feed_optional(base::SipHasher& h, const Json& object, std::string_view key) {
    const Json* value = nullptr;
    if (object.is_object()) {
        const auto it = object.find(key);
        if (it != object.end()) value = &*it;
    }
    std::array<uint8_t, 8> discriminant{};
    discriminant[0] = value != nullptr ? 1 : 0;
    h.update(discriminant);
    if (value != nullptr) feed_text(h, base::json::dump(*value));
}

const Json* array_at(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

uint64_t Session::fingerprint(const Json& document) {
    auto h = base::sip13_hasher();
    if (const Json* list = array_at(document, "spaces")) {
        for (const auto& space : *list) {
            feed_optional(h, space, "id");
            feed_optional(h, space, "label");
            if (const Json* tabs = array_at(space, "tabs")) {
                for (const auto& tab : *tabs) feed_text(h, base::json::dump(tab));
            }
        }
    }
    if (const Json* list = array_at(document, "panes")) {
        for (const auto& pane : *list) {
            feed_optional(h, pane, "id");
            feed_optional(h, pane, "label");
        }
    }
    return h.finish();
}

std::optional<size_t> Session::pane_count(const Json& value) {
    const Json* list = array_at(value, "panes");
    if (list == nullptr) return std::nullopt;
    return list->size();
}

}  // namespace brisel_mux::serve::session
