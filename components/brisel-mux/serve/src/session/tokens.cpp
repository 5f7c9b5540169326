#include "brisel_mux/serve/session/tokens.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace brisel_mux::serve::session {

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

}  // namespace

base::Result<bool, Refusal> patch_tokens(TokenMap& map, std::string_view source,
                                         std::span<const TokenChange> changes,
                                         std::optional<uint64_t> ttl_ms, uint64_t now_ms) {
    std::optional<uint64_t> expiry;
    if (ttl_ms) {
        expiry = saturating_add(now_ms, std::clamp<uint64_t>(*ttl_ms, 1, TOKEN_TTL_MAX_MS));
    }
    TokenMap copy = map;
    bool changed = false;
    for (const TokenChange& change : changes) {
        if (change.name.empty() || change.name.size() > TOKEN_NAME_MAX) {
            return tl::unexpected(Refusal::bad_params("a token's name is 1 to 128 bytes"));
        }
        if (!change.value) {
            changed = copy.erase(change.name) > 0 || changed;
            continue;
        }
        if (change.value->size() > TOKEN_VALUE_MAX) {
            return tl::unexpected(Refusal::bad_params("a token's value is at most 1024 bytes"));
        }
        Token token{expiry, *change.value, std::string(source)};
        auto it = copy.find(change.name);
        if (it == copy.end()) {
            if (copy.size() >= TOKENS_MAX) {
                return tl::unexpected(
                    Refusal::bad_params(fmt::format("at most {} tokens", TOKENS_MAX)));
            }
            copy.emplace(change.name, std::move(token));
            changed = true;
        } else if (it->second != token) {
            it->second = std::move(token);
            changed = true;
        }
    }
    if (changed) map = std::move(copy);
    return changed;
}

bool expire_tokens(TokenMap& map, uint64_t now_ms) {
    return std::erase_if(map, [&](const auto& entry) {
               return entry.second.expires_at_ms && *entry.second.expires_at_ms <= now_ms;
           }) > 0;
}

TokenMap tokens_from_persisted(const base::json::Json& value, uint64_t now_ms) {
    TokenMap map;
    if (!value.is_object()) return map;
    for (const auto& [name, entry] : value.items()) {
        if (!entry.is_object()) continue;
        const auto v = entry.find("value");
        if (v == entry.end() || !v->is_string()) continue;
        Token token;
        token.value = v->get<std::string>();
        if (const auto e = entry.find("expires_at_ms");
            e != entry.end() && e->is_number_unsigned()) {
            const uint64_t at = e->get<uint64_t>();
            if (now_ms >= at) continue;
            token.expires_at_ms = at;
        }
        if (const auto s = entry.find("source"); s != entry.end() && s->is_string()) {
            token.source = s->get<std::string>();
        }
        map.insert_or_assign(name, std::move(token));
    }
    return map;
}

base::json::Json tokens_persisted(const TokenMap& map) {
    base::json::Json out = base::json::Json::object();
    for (const auto& [name, token] : map) {
        base::json::Json entry = base::json::Json::object();
        entry["value"] = token.value;
        entry["source"] = token.source;
        entry["expires_at_ms"] = token.expires_at_ms ? base::json::Json(*token.expires_at_ms)
                                                     : base::json::Json(nullptr);
        out[name] = std::move(entry);
    }
    return out;
}

base::json::Json tokens_client(const TokenMap& map) {
    base::json::Json out = base::json::Json::object();
    for (const auto& [name, token] : map) out[name] = token.value;
    return out;
}

}  // namespace brisel_mux::serve::session
