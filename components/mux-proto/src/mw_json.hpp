// Reading the JSON records of the client-brain wire (hellos, OPEN, control
// messages): typed field readers over base::json and the step from a JSON
// reader's error to the BadJson of the record's kind.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "mux_proto/bytes.hpp"

namespace mux_proto::wire_json {

using base::json::Fields;
using base::json::JResult;
using base::json::Json;
using base::json::JsonError;
using JStatus = base::Result<void, JsonError>;

// Ends the enclosing function with the error of a failed JResult.
#define MW_JSON_TRY(expr)                                         \
    do {                                                          \
        if (auto mw_json_r_ = (expr); !mw_json_r_)                \
            return tl::unexpected<JsonError>(mw_json_r_.error()); \
    } while (0)

inline JResult<Json> parse_payload(std::span<const uint8_t> payload,
                                   const base::json::DuplicatePolicy& keep_last = {}) {
    return base::json::parse(base::as_text(payload), base::json::DEFAULT_MAX_DEPTH, keep_last);
}

inline DecodeError bad_json(uint8_t kind, const JsonError& e) {
    return DecodeError::bad_json(kind, e.message);
}

// Turns the JResult of a record's reader into the record's DResult.
template <class T>
DResult<T> as_decode(uint8_t kind, JResult<T>&& r) {
    if (!r) return decode_fail(bad_json(kind, r.error()));
    return std::move(*r);
}

// Reads the key into `out` when it is present; with `null_is_absent` a null
// value counts as missing. Absent keys leave `out` at its default.
template <class T, class Read>
JStatus take(const Fields& f, std::string_view name, T& out, Read&& read,
             bool null_is_absent = false) {
    const Json* v = null_is_absent ? f.find_non_null(name) : f.find(name);
    if (!v) return {};
    auto r = read(*v);
    if (!r) return tl::unexpected<JsonError>(r.error());
    out = std::move(*r);
    return {};
}

inline JResult<std::vector<std::string>> as_strings(const Json& v) {
    if (!v.is_array()) return tl::unexpected(base::json::invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& e : v) {
        auto s = base::json::as_string(e);
        if (!s) return tl::unexpected(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

}  // namespace mux_proto::wire_json
