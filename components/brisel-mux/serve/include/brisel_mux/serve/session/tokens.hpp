// Tokens: short named texts that clients attach to a pane or a Space.
//
// Each token remembers who set it and, optionally, the wall-clock instant at
// which it lapses. The session stores, expires and shows tokens; it never
// interprets their values. A map is ordered by the names' bytes, which is
// the order of both of its JSON forms:
//   persisted: {"name": {"value": "…", "source": "…", "expires_at_ms": n|null}, …}
//   client:    {"name": "value", …}
//
// Token maps live inside pane records and Spaces and, like them, are only
// touched with the session lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "brisel_mux/serve/refusal.hpp"

namespace brisel_mux::serve::session {

inline constexpr size_t TOKEN_NAME_MAX = 128;             // bytes; a name has at least one
inline constexpr size_t TOKEN_VALUE_MAX = 1024;           // bytes
inline constexpr size_t TOKENS_MAX = 64;                  // tokens in one map
inline constexpr uint64_t TOKEN_TTL_MAX_MS = 86'400'000;  // one day

struct Token {
    // Wall-clock milliseconds since the Unix epoch at which the token
    // lapses; none = never.
    std::optional<uint64_t> expires_at_ms;
    std::string value;
    std::string source;  // who set it

    friend bool operator==(const Token&, const Token&) = default;
};

using TokenMap = std::map<std::string, Token>;

// One change of a patch: set `name` to `value`, or remove it when there is
// no value.
struct TokenChange {
    std::string name;
    std::optional<std::string> value;
};

// Applies `changes` in order, all or nothing. Tokens set by the patch get
// `source` and, with a time to live, the expiry now + ttl, the ttl clamped
// to 1 … TOKEN_TTL_MAX_MS (0 counts as 1); without one they never lapse.
// Answers whether the map changed: setting a token to exactly what it holds
// (value, source and expiry) or removing a name that is not there is no
// change. A bad name or value, or a new name beyond TOKENS_MAX, refuses the
// whole patch with "bad_params" and leaves the map as it was.
base::Result<bool, Refusal> patch_tokens(TokenMap& map, std::string_view source,
                                         std::span<const TokenChange> changes,
                                         std::optional<uint64_t> ttl_ms, uint64_t now_ms);

// Removes every token whose expiry is at or before `now_ms`; answers
// whether any went.
bool expire_tokens(TokenMap& map, uint64_t now_ms);

// Reads the persisted form; never fails. A value that is not an object is an
// empty map; an entry whose "value" is not a string, or whose expiry is at
// or before `now_ms`, is skipped; a missing or non-string "source" reads as
// ""; an "expires_at_ms" that is not an unsigned integer means never.
TokenMap tokens_from_persisted(const base::json::Json& value, uint64_t now_ms);

// The persisted form, expiry included.
base::json::Json tokens_persisted(const TokenMap& map);

// What clients see: name → value.
base::json::Json tokens_client(const TokenMap& map);

}  // namespace brisel_mux::serve::session
