// Control messages: the JSON a CTRL record (kind 0x08) carries on stream 1.
//
// A client sends requests; the brain answers each with a response of the same
// id and pushes events numbered 1, 2, 3... per connection. A reader tells the
// three apart by the keys present: "method" makes a request, else "id" a
// response, else "seq" an event. Values inside params, result and data are
// kept as read: number kinds as they came, object keys in their order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/json.hpp"
#include "mux_proto/bytes.hpp"

namespace mux_proto::ctrl {

using base::json::Json;

inline constexpr uint8_t CTRL_KIND = 0x08;
// The error code of a request whose method the brain does not know.
inline constexpr std::string_view UNKNOWN_VERB = "unknown_verb";

struct CtrlError {
    std::string code;     // lower_snake_case, for callers to branch on
    std::string message;  // for a person

    // "code: message", how a client hands a refusal to its caller.
    std::string text() const { return code + ": " + message; }
    friend bool operator==(const CtrlError&, const CtrlError&) = default;
};

struct Request {
    uint64_t id = 0;
    std::string method;
    Json params;  // null when absent
    std::optional<uint64_t> deadline_ms;
    friend bool operator==(const Request&, const Request&) = default;
};

struct Response {
    uint64_t id = 0;
    std::optional<Json> result;  // a null result reads back as none
    std::optional<CtrlError> error;

    // The error when there is one (the result is then dropped), else the
    // result, or null when there is none.
    base::Result<Json, CtrlError> into_result() &&;
    // The refusal of a request whose method is not known here.
    static Response unknown_verb(const Request& request);
    friend bool operator==(const Response&, const Response&) = default;
};

struct Event {
    uint64_t seq = 0;
    std::string kind;
    Json data;  // null when absent
    friend bool operator==(const Event&, const Event&) = default;
};

class CtrlMessage {
public:
    using Value = std::variant<Request, Response, Event>;

    template <class T>
    requires std::is_constructible_v<Value, T&&> CtrlMessage(T&& value)
        : value_(std::forward<T>(value)) {}  // NOLINT: converts implicitly

    const Value& value() const { return value_; }
    Value& value() { return value_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }

    // Compact JSON, keys in a fixed order, absent optional keys left out.
    Bytes to_json() const;
    // Every failure is BadJson of kind 0x08. Unknown keys are ignored, missing
    // ones take their defaults, a repeated key counts once with its last value.
    static DResult<CtrlMessage> from_json(std::span<const uint8_t> payload);

    friend bool operator==(const CtrlMessage&, const CtrlMessage&) = default;

private:
    Value value_;
};

}  // namespace mux_proto::ctrl
