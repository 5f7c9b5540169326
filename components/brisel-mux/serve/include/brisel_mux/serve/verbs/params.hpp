// How every verb reads its parameters.
//
// A request's params are expected to be an object; anything else reads as
// no parameters at all. A parameter counts only when it has the JSON type
// its reader wants: a text only as a JSON string, a number only as a
// non-negative JSON integer, a flag only as true or false. Any other type
// reads as absent, so the verb's default applies. Where a thing has two
// names ("pane" before "pane_id", "space" before "workspace_id") the first
// name holding a string wins even when it is empty, and an empty required
// text counts as missing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "brisel_mux/serve/control/plane.hpp"
#include "brisel_mux/serve/refusal.hpp"

namespace brisel_mux::serve::verbs::params {

using base::json::Json;
using control::Failure;

// The names a pane, a tab and a Space are given under, in reading order.
inline const std::initializer_list<std::string_view> PANE = {"pane", "pane_id"};
inline const std::initializer_list<std::string_view> TAB = {"tab", "tab_id"};
inline const std::initializer_list<std::string_view> SPACE = {"space", "workspace_id"};

// The member `name` of an object, or nothing (also when `params` is not an
// object).
const Json* member(const Json& params, std::string_view name);

// The first of `names` that holds a JSON string, even an empty one.
std::optional<std::string> text(const Json& params, std::initializer_list<std::string_view> names);
inline std::optional<std::string> text(const Json& params, std::string_view name) {
    return text(params, {name});
}

// As `text`, but absent or empty is refused "bad_params" with the first
// name followed by " is missing".
base::Result<std::string, Failure> required_text(const Json& params,
                                                 std::initializer_list<std::string_view> names);
inline base::Result<std::string, Failure> required_text(const Json& params, std::string_view name) {
    return required_text(params, {name});
}

// A non-negative JSON integer, lowered to `bound`; nothing otherwise.
std::optional<uint64_t> number(const Json& params, std::string_view name,
                               uint64_t bound = UINT64_MAX);

// JSON true or false; nothing otherwise.
std::optional<bool> flag(const Json& params, std::string_view name);

// A list of texts: absent or null is "not given" (nothing); an array of
// strings its texts; anything else is refused "bad_params" with the name
// followed by " is a list of strings".
base::Result<std::optional<std::vector<std::string>>, Failure> text_list(const Json& params,
                                                                         std::string_view name);

// "bad_params" with `message`.
Failure bad_params(std::string message);
// "not_found" with "no KIND ID here", the id quoted; `kind` is "pane",
// "tab" or "Space".
Failure not_found(std::string_view kind, std::string_view id);
// A refusal of the session as a verb's failure: its code word and message.
Failure failure_of(const Refusal& refusal);
// The value, or JSON null.
Json or_null(std::optional<Json> value);

}  // namespace brisel_mux::serve::verbs::params
