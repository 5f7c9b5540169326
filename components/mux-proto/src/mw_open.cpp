// The OPEN request's JSON, the words clients show for stream ends and
// refusals, and the numbering of streams and inputs.
#include <chrono>

#include <fmt/format.h>

#include "mux_proto/mw.hpp"
#include "mw_json.hpp"

namespace mux_proto::mw {

using namespace wire_json;
namespace bj = base::json;

namespace {

constexpr size_t OPEN_FIELDS = 5;

JResult<std::optional<uint64_t>> read_opt_u64(const Json& v) {
    if (v.is_null()) return std::optional<uint64_t>();
    return bj::as_u64(v).map([](uint64_t n) { return std::optional<uint64_t>(n); });
}

JResult<std::optional<std::string>> read_opt_string(const Json& v) {
    if (v.is_null()) return std::optional<std::string>();
    return bj::as_string(v).map([](std::string s) { return std::optional<std::string>(s); });
}

// Reads field `index` of the table order from `v` into `o`.
JStatus read_open_field(Open& o, size_t index, const Json& v) {
    auto store = [](auto& target, auto&& r) -> JStatus {
        if (!r) return tl::unexpected<JsonError>(r.error());
        target = std::move(*r);
        return {};
    };
    switch (index) {
        case 0:
            return store(o.pane, bj::as_string(v));
        case 1:
            return store(o.from_offset, read_opt_u64(v));
        case 2:
            return store(o.boot_id, read_opt_string(v));
        case 3:
            return store(o.history, bj::as_u32(v));
        default:
            return store(o.mode, bj::as_string(v));
    }
}

constexpr std::array<std::string_view, OPEN_FIELDS> OPEN_KEYS = {"pane", "from_offset", "boot_id",
                                                                 "history", "mode"};

JResult<Open> read_open(std::span<const uint8_t> payload) {
    auto doc = parse_payload(payload);
    if (!doc) return tl::unexpected(doc.error());
    Open o;
    if (doc->is_array()) {
        if (doc->size() > OPEN_FIELDS) {
            return tl::unexpected(bj::invalid_length(doc->size(), "fewer elements in array"));
        }
        for (size_t i = 0; i < doc->size(); ++i) MW_JSON_TRY(read_open_field(o, i, (*doc)[i]));
        return o;
    }
    auto f = Fields::open(*doc, "struct Open", {}, false);
    if (!f) return tl::unexpected(f.error());
    for (size_t i = 0; i < OPEN_FIELDS; ++i) {
        if (const Json* v = f->find(OPEN_KEYS[i])) MW_JSON_TRY(read_open_field(o, i, *v));
    }
    return o;
}

}  // namespace

Bytes Open::to_json() const {
    Json j = Json::object();
    j["pane"] = pane;
    if (from_offset) j["from_offset"] = *from_offset;
    if (boot_id) j["boot_id"] = *boot_id;
    j["history"] = history;
    j["mode"] = mode;
    const std::string text = bj::dump(j);
    return Bytes(text.begin(), text.end());
}

DResult<Open> Open::from_json(std::span<const uint8_t> payload) {
    return as_decode(kind::OPEN, read_open(payload));
}

std::string ended_words(uint8_t reason, std::string_view text) {
    if (!text.empty()) return std::string(text);
    switch (reason) {
        case ended::DETACHED:
            return "detached";
        case ended::PANE_GONE:
            return "the pane is gone";
        case ended::UPGRADED:
            return "the mux was upgraded";
        case ended::STOPPING:
            return "the mux is stopping";
        case ended::REFUSED:
            return "the mux refused this pane";
        default:
            return fmt::format("the stream ended ({})", reason);
    }
}

std::string input_refused_words(uint32_t limit, std::string_view text) {
    if (!text.empty()) return std::string(text);
    return fmt::format("the mux refused an input over its limit of {} bytes", limit);
}

std::string refused::paste_too_long(size_t length) {
    return fmt::format("a paste of {} bytes is over the limit of {}", length, MAX_PASTE);
}

uint32_t StreamIds::next() {
    // Ids 0 and 1 belong to the connection and the control plane, even
    // after four billion opens wrap the count.
    if (next_ < FIRST_PANE_STREAM) next_ = FIRST_PANE_STREAM;
    return next_++;
}

uint64_t InputNumbering::next() {
    std::lock_guard lock(mu_);
    if (!next_) {
        const auto since_epoch = clock_.wall_now().time_since_epoch();
        const int64_t micros =
            std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
        next_ = micros > 0 ? uint64_t(micros) : 0;
    }
    return (*next_)++;
}

InputNumbering& InputNumbering::process() {
    static InputNumbering numbering(base::SystemClock::instance());
    return numbering;
}

}  // namespace mux_proto::mw
