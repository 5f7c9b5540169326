#include "mux_proto/ctrl.hpp"

#include <fmt/format.h>

#include "mw_json.hpp"

namespace mux_proto::ctrl {

using namespace wire_json;
namespace bj = base::json;

namespace {

JResult<Json> any_value(const Json& v) {
    return v;
}

template <class T>
JResult<std::optional<T>> non_null(JResult<T>&& r) {
    if (!r) return tl::unexpected(r.error());
    return std::optional<T>(std::move(*r));
}

JResult<CtrlError> read_error(const Json& v) {
    auto f = Fields::open(v, "struct CtrlError", {}, false);
    if (!f) return tl::unexpected(f.error());
    CtrlError e;
    MW_JSON_TRY(take(*f, "code", e.code, bj::as_string));
    MW_JSON_TRY(take(*f, "message", e.message, bj::as_string));
    return e;
}

JResult<Request> read_request(const Fields& f) {
    Request r;
    MW_JSON_TRY(take(f, "id", r.id, bj::as_u64));
    MW_JSON_TRY(take(f, "method", r.method, bj::as_string));
    MW_JSON_TRY(take(f, "params", r.params, any_value));
    MW_JSON_TRY(take(
        f, "deadline_ms", r.deadline_ms, [](const Json& v) { return non_null(bj::as_u64(v)); },
        true));
    return r;
}

JResult<Response> read_response(const Fields& f) {
    Response r;
    MW_JSON_TRY(take(f, "id", r.id, bj::as_u64));
    MW_JSON_TRY(take(
        f, "result", r.result, [](const Json& v) { return non_null(any_value(v)); }, true));
    MW_JSON_TRY(take(
        f, "error", r.error, [](const Json& v) { return non_null(read_error(v)); }, true));
    return r;
}

JResult<Event> read_event(const Fields& f) {
    Event e;
    MW_JSON_TRY(take(f, "seq", e.seq, bj::as_u64));
    MW_JSON_TRY(take(f, "kind", e.kind, bj::as_string));
    MW_JSON_TRY(take(f, "data", e.data, any_value));
    return e;
}

JResult<CtrlMessage> read_message(std::span<const uint8_t> payload) {
    auto doc = parse_payload(payload, bj::keep_last_everywhere);
    if (!doc) return tl::unexpected(doc.error());
    if (!doc->is_object()) return bj::json_fail("a control message is a JSON object");
    auto f = Fields::open(*doc, "a control message", {}, false);
    if (!f) return tl::unexpected(f.error());
    auto wrap = [](auto&& r) -> JResult<CtrlMessage> {
        if (!r) return tl::unexpected(r.error());
        return CtrlMessage(std::move(*r));
    };
    if (f->find("method")) return wrap(read_request(*f));
    if (f->find("id")) return wrap(read_response(*f));
    if (f->find("seq")) return wrap(read_event(*f));
    return bj::json_fail("a control message with no method, id or seq");
}

// The method as a quoted string: quote and backslash escaped, tab, line feed
// and carriage return as \t, \n, \r, other control characters as \u{..}.
std::string quoted_method(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (uint8_t(c) < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", uint8_t(c));
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

Json to_json_value(const Request& r) {
    Json j = Json::object();
    j["id"] = r.id;
    j["method"] = r.method;
    j["params"] = r.params;
    if (r.deadline_ms) j["deadline_ms"] = *r.deadline_ms;
    return j;
}

Json to_json_value(const Response& r) {
    Json j = Json::object();
    j["id"] = r.id;
    if (r.result) j["result"] = *r.result;
    if (r.error) j["error"] = Json{{"code", r.error->code}, {"message", r.error->message}};
    return j;
}

Json to_json_value(const Event& e) {
    Json j = Json::object();
    j["seq"] = e.seq;
    j["kind"] = e.kind;
    j["data"] = e.data;
    return j;
}

}  // namespace

base::Result<Json, CtrlError> Response::into_result() && {
    if (error) return base::fail_with(std::move(*error));
    if (result) return std::move(*result);
    return Json(nullptr);
}

Response Response::unknown_verb(const Request& request) {
    return Response{request.id, std::nullopt,
                    CtrlError{std::string(UNKNOWN_VERB),
                              "no method " + quoted_method(request.method) + " here"}};
}

Bytes CtrlMessage::to_json() const {
    const std::string text =
        bj::dump(std::visit([](const auto& m) { return to_json_value(m); }, value_));
    return Bytes(text.begin(), text.end());
}

DResult<CtrlMessage> CtrlMessage::from_json(std::span<const uint8_t> payload) {
    return as_decode(CTRL_KIND, read_message(payload));
}

}  // namespace mux_proto::ctrl
