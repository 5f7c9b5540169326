// JSON reading and typed decoding.
//
// Documents are nlohmann `ordered_json`, so objects keep their keys in the
// order written. `parse` adds the limits the wire formats rely on: nesting of
// at most `max_depth` objects and arrays (checked by a flat scan before any
// tree is built, so hostile input cannot recurse), nothing but white space
// after the value, and no key twice in one object.
//
// The typed helpers below (`Fields`, `as_u32`, ...) produce the error texts
// the stored formats and peers expect, in the style:
//   missing field `name`
//   duplicate field `name`
//   unknown field `x`, expected one of `a`, `b`
//   invalid length 2, expected struct HiddenState with 6 elements
//   invalid type: string "x", expected u32
//   invalid value: integer `300`, expected u8
// Syntax-level errors end with " at line L column C".
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace base::json {

using Json = nlohmann::ordered_json;

inline constexpr int DEFAULT_MAX_DEPTH = 127;

// The reader's description of what was wrong.
struct JsonError {
    std::string message;
    friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <class T>
using JResult = Result<T, JsonError>;

inline tl::unexpected<JsonError> json_fail(std::string message) {
    return tl::unexpected<JsonError>(JsonError{std::move(message)});
}

// Reads one JSON value; white space may surround it.
JResult<Json> parse(std::string_view text, int max_depth = DEFAULT_MAX_DEPTH);

// Says which objects may name a key twice, the later value replacing the
// earlier one in place (an object read as a map, where one read as a record
// refuses it). `path` holds the keys that lead from the root to the object;
// an array element adds "[]".
using DuplicatePolicy = std::function<bool(std::span<const std::string> path)>;
JResult<Json> parse(std::string_view text, int max_depth, const DuplicatePolicy& keep_last);
// For formats where a repeated key simply counts once, with its last value.
inline bool keep_last_everywhere(std::span<const std::string>) {
    return true;
}

// Lets a reader take parts of a document while it is parsed, so that a long
// list never stands as one tree. Every container gets a tag as it opens; the
// elements of a list whose tag `takes` are handed over one by one, whole, and
// are not kept; a container tagged DISCARD is checked (syntax, repeated keys)
// but kept only as a null, so that it still counts as a member or element.
// The parse gives the same result and the same errors as without a detour;
// what a detour took is the reader's to put back.
class Detour {
public:
    static constexpr int NONE = 0;  // an ordinary container, its children too
    static constexpr int DISCARD = -1;
    static constexpr int ROOT = -2;  // the parent of the document's value

    virtual ~Detour() = default;
    // The tag of a container that opens as member `key` of an object or
    // element `index` of an array tagged `parent`; at the root `parent` is
    // ROOT, `key` empty and `index` 0. Never DISCARD under a list that takes.
    virtual int tag(int parent, bool parent_is_array, std::string_view key, size_t index,
                    bool is_array) = 0;
    virtual bool takes(int tag) const = 0;
    // One element of a list tagged `tag`, in order.
    virtual void take(int tag, Json&& element) = 0;
    // A container tagged other than NONE closed; the detour may replace it.
    virtual void closed(int tag, Json& value) = 0;
};
JResult<Json> parse(std::string_view text, int max_depth, Detour& detour);

// Compact text, keys in their order, UTF-8 kept as it is.
std::string dump(const Json& value);

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`",
// "null", "map", "sequence": how a value is named in a type error.
std::string describe(const Json& value);
JsonError invalid_type(const Json& value, std::string_view expected);
JsonError invalid_value(const Json& value, std::string_view expected);
JsonError invalid_length(size_t length, std::string_view expected);

// Numbers. `expected` names the type in errors ("u8", "u32", "i64", ...).
JResult<uint64_t> as_unsigned(const Json& v, uint64_t max, std::string_view expected);
JResult<int64_t> as_signed(const Json& v, int64_t min, int64_t max, std::string_view expected);
inline JResult<uint8_t> as_u8(const Json& v) {
    return as_unsigned(v, UINT8_MAX, "u8").map([](uint64_t x) { return uint8_t(x); });
}
inline JResult<uint16_t> as_u16(const Json& v) {
    return as_unsigned(v, UINT16_MAX, "u16").map([](uint64_t x) { return uint16_t(x); });
}
inline JResult<uint32_t> as_u32(const Json& v) {
    return as_unsigned(v, UINT32_MAX, "u32").map([](uint64_t x) { return uint32_t(x); });
}
inline JResult<uint64_t> as_u64(const Json& v) {
    return as_unsigned(v, UINT64_MAX, "u64");
}
inline JResult<int64_t> as_i64(const Json& v) {
    return as_signed(v, INT64_MIN, INT64_MAX, "i64");
}
inline JResult<int32_t> as_i32(const Json& v) {
    return as_signed(v, INT32_MIN, INT32_MAX, "i32").map([](int64_t x) { return int32_t(x); });
}
JResult<double> as_f64(const Json& v);
JResult<bool> as_bool(const Json& v);
JResult<std::string> as_string(const Json& v);

// The named fields of a record read from an object. `open` refuses a value
// that is not an object ("invalid type: ..., expected <expecting>") and, with
// `deny_unknown`, any key not in `names`. (`parse` has already refused keys
// that appear twice.)
// It refers to `value`, which must outlive it.
class Fields {
public:
    static JResult<Fields> open(const Json& value, std::string_view expecting,
                                std::initializer_list<std::string_view> names,
                                bool deny_unknown = true);

    // The field's value, or nothing when absent.
    const Json* find(std::string_view name) const;
    // The field's value, or "missing field `name`".
    JResult<std::reference_wrapper<const Json>> require(std::string_view name) const;
    // Absent and null both read as nothing.
    const Json* find_non_null(std::string_view name) const;

private:
    explicit Fields(const Json* obj) : obj_(obj) {}
    const Json* obj_;
};

// "unknown field `x`, expected one of `a`, `b`" (or "expected `a`", or
// "expected `a` or `b`", or "there are no fields").
std::string unknown_field_message(std::string_view field, std::span<const std::string_view> names);

}  // namespace base::json
