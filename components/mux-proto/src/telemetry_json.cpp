// JSON writing and reading of the telemetry records.
#include <array>
#include <functional>

#include <fmt/format.h>

#include "mux_proto/telemetry.hpp"
#include "telemetry/vocabulary.hpp"

namespace mux_proto::telemetry {
namespace {

using base::json::json_fail;
using base::json::JsonError;

// A record's fields, from an object (keys matched exactly, unknown keys
// skipped) or from an array holding every field in declaration order.
class StructFields {
public:
    static JResult<StructFields> open(const Json& value, std::string_view struct_name,
                                      std::span<const std::string_view> names) {
        StructFields f(names);
        if (value.is_object()) {
            for (size_t i = 0; i < names.size(); ++i) {
                auto it = value.find(names[i]);
                if (it != value.end()) f.values_[i] = &*it;
            }
            return f;
        }
        if (value.is_array()) {
            if (value.size() != names.size()) {
                return tl::unexpected(base::json::invalid_length(
                    value.size(), fmt::format("{} with {} elements", struct_name, names.size())));
            }
            for (size_t i = 0; i < names.size(); ++i) f.values_[i] = &value[i];
            return f;
        }
        return tl::unexpected(base::json::invalid_type(value, struct_name));
    }

    JResult<std::reference_wrapper<const Json>> required(size_t i) const {
        if (values_[i]) return std::cref(*values_[i]);
        return json_fail(fmt::format("missing field `{}`", names_[i]));
    }
    // Absent and null both read as nothing.
    const Json* optional(size_t i) const {
        return values_[i] && !values_[i]->is_null() ? values_[i] : nullptr;
    }

private:
    explicit StructFields(std::span<const std::string_view> names) : names_(names) {}
    std::span<const std::string_view> names_;
    std::array<const Json*, 6> values_{};
};

std::string variant_list(std::span<const std::string_view> names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

// An enumeration from its name, or from {"name": null}.
JResult<size_t> read_enum(const Json& value, std::span<const std::string_view> names) {
    if (value.is_object()) {
        if (value.size() != 1) {
            return tl::unexpected(base::json::invalid_value(value, "map with a single key"));
        }
        const Json& unit = value.begin().value();
        if (!unit.is_null()) return tl::unexpected(base::json::invalid_type(unit, "unit variant"));
        auto it = value.begin();
        for (size_t i = 0; i < names.size(); ++i) {
            if (it.key() == names[i]) return i;
        }
        return json_fail(
            fmt::format("unknown variant `{}`, expected one of {}", it.key(), variant_list(names)));
    }
    if (!value.is_string()) {
        return tl::unexpected(base::json::invalid_type(value, "string or map"));
    }
    const auto& text = value.get_ref<const std::string&>();
    for (size_t i = 0; i < names.size(); ++i) {
        if (text == names[i]) return i;
    }
    return json_fail(
        fmt::format("unknown variant `{}`, expected one of {}", text, variant_list(names)));
}

std::span<const std::string_view> metric_names() {
    static const auto names = [] {
        std::array<std::string_view, METRIC_COUNT> out{};
        for (size_t i = 0; i < METRIC_COUNT; ++i) out[i] = metric_name_at(i);
        return out;
    }();
    return names;
}

Json optional_json(const std::optional<uint64_t>& v) {
    return v ? Json(*v) : Json(nullptr);
}
Json optional_json(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}

JResult<std::optional<uint64_t>> optional_u64(const StructFields& f, size_t i) {
    const Json* v = f.optional(i);
    if (!v) return std::optional<uint64_t>();
    return base::json::as_u64(*v).map([](uint64_t x) { return std::optional<uint64_t>(x); });
}

JResult<std::optional<std::string>> optional_string(const StructFields& f, size_t i) {
    const Json* v = f.optional(i);
    if (!v) return std::optional<std::string>();
    return base::json::as_string(*v).map(
        [](std::string s) { return std::optional<std::string>(std::move(s)); });
}

template <class T, class ReadOne>
JResult<T> read_required(const StructFields& f, size_t i, ReadOne read_one) {
    auto v = f.required(i);
    if (!v) return tl::unexpected(v.error());
    return read_one(v->get());
}

JResult<std::vector<Reading>> read_readings(const Json& value) {
    if (!value.is_array()) return tl::unexpected(base::json::invalid_type(value, "a sequence"));
    std::vector<Reading> out;
    out.reserve(std::min<size_t>(value.size(), MAX_READINGS + 1));
    for (const Json& r : value) {
        auto reading = read_reading(r);
        if (!reading) return tl::unexpected(reading.error());
        out.push_back(std::move(*reading));
    }
    return out;
}

Json readings_json(const std::vector<Reading>& readings) {
    Json out = Json::array();
    for (const Reading& r : readings) out.push_back(to_json(r));
    return out;
}

// Propagates the error of a field reader out of the enclosing function.
#define TRY_FIELD(var, expr)                                        \
    auto var##_result = (expr);                                     \
    if (!var##_result) return tl::unexpected(var##_result.error()); \
    auto var = std::move(*var##_result)

constexpr std::string_view STAMP_FIELDS[] = {
    "epoch", "sequence", "measured_unix_ms", "received_unix_ms", "age_ms", "ttl_ms"};
constexpr std::string_view READING_FIELDS[] = {"metric", "value", "source", "stamp",
                                               "resets_unix_ms"};
constexpr std::string_view IDENTITY_FIELDS[] = {"pane", "session", "backend",
                                                "host", "profile", "account"};
constexpr std::string_view TASK_FIELDS[] = {"phase", "progress_bp", "source", "stamp"};
constexpr std::string_view TELEMETRY_FIELDS[] = {"version", "identity", "readings", "task"};
constexpr std::string_view HOST_FIELDS[] = {"version", "host", "readings"};

JResult<std::string> required_string(const StructFields& f, size_t i) {
    return read_required<std::string>(f, i, base::json::as_string);
}

JResult<uint64_t> required_u64(const StructFields& f, size_t i) {
    return read_required<uint64_t>(f, i, base::json::as_u64);
}

}  // namespace

Json to_json(Phase phase) {
    return Json(name(phase));
}
Json to_json(Source source) {
    return Json(name(source));
}
Json to_json(Metric metric) {
    return Json(name(metric));
}

Json to_json(const Stamp& s) {
    Json out = Json::object();
    out["epoch"] = s.epoch;
    out["sequence"] = s.sequence;
    out["measured_unix_ms"] = optional_json(s.measured_unix_ms);
    out["received_unix_ms"] = s.received_unix_ms;
    out["age_ms"] = s.age_ms;
    out["ttl_ms"] = s.ttl_ms;
    return out;
}

Json to_json(const Reading& r) {
    Json out = Json::object();
    out["metric"] = to_json(r.metric);
    out["value"] = r.value;
    out["source"] = to_json(r.source);
    out["stamp"] = to_json(r.stamp);
    out["resets_unix_ms"] = optional_json(r.resets_unix_ms);
    return out;
}

Json to_json(const Identity& id) {
    Json out = Json::object();
    out["pane"] = id.pane;
    out["session"] = id.session;
    out["backend"] = id.backend;
    out["host"] = id.host;
    out["profile"] = optional_json(id.profile);
    out["account"] = optional_json(id.account);
    return out;
}

Json to_json(const Task& t) {
    Json out = Json::object();
    out["phase"] = t.phase ? to_json(*t.phase) : Json(nullptr);
    out["progress_bp"] = t.progress_bp ? Json(*t.progress_bp) : Json(nullptr);
    out["source"] = to_json(t.source);
    out["stamp"] = to_json(t.stamp);
    return out;
}

Json to_json(const Telemetry& t) {
    Json out = Json::object();
    out["version"] = t.version;
    out["identity"] = to_json(t.identity);
    out["readings"] = readings_json(t.readings);
    out["task"] = t.task ? to_json(*t.task) : Json(nullptr);
    return out;
}

Json to_json(const HostTelemetry& h) {
    Json out = Json::object();
    out["version"] = h.version;
    out["host"] = h.host;
    out["readings"] = readings_json(h.readings);
    return out;
}

JResult<Phase> read_phase(const Json& value) {
    return read_enum(value, phase_names()).map([](size_t i) { return Phase(i); });
}
JResult<Source> read_source(const Json& value) {
    return read_enum(value, source_names()).map([](size_t i) { return Source(i); });
}
JResult<Metric> read_metric(const Json& value) {
    return read_enum(value, metric_names()).map([](size_t i) { return Metric(i); });
}

JResult<Stamp> read_stamp(const Json& value) {
    TRY_FIELD(f, StructFields::open(value, "struct Stamp", STAMP_FIELDS));
    Stamp s;
    TRY_FIELD(epoch, required_string(f, 0));
    TRY_FIELD(sequence, required_u64(f, 1));
    TRY_FIELD(measured, optional_u64(f, 2));
    TRY_FIELD(received, required_u64(f, 3));
    TRY_FIELD(age, required_u64(f, 4));
    TRY_FIELD(ttl, required_u64(f, 5));
    s.epoch = std::move(epoch);
    s.sequence = sequence;
    s.measured_unix_ms = measured;
    s.received_unix_ms = received;
    s.age_ms = age;
    s.ttl_ms = ttl;
    return s;
}

JResult<Reading> read_reading(const Json& value) {
    TRY_FIELD(f, StructFields::open(value, "struct Reading", READING_FIELDS));
    TRY_FIELD(metric, read_required<Metric>(f, 0, read_metric));
    TRY_FIELD(v, required_u64(f, 1));
    TRY_FIELD(source, read_required<Source>(f, 2, read_source));
    TRY_FIELD(stamp, read_required<Stamp>(f, 3, read_stamp));
    TRY_FIELD(resets, optional_u64(f, 4));
    return Reading{metric, v, source, std::move(stamp), resets};
}

JResult<Identity> read_identity(const Json& value) {
    TRY_FIELD(f, StructFields::open(value, "struct Identity", IDENTITY_FIELDS));
    TRY_FIELD(pane, required_string(f, 0));
    TRY_FIELD(session, required_string(f, 1));
    TRY_FIELD(backend, required_string(f, 2));
    TRY_FIELD(host, required_string(f, 3));
    TRY_FIELD(profile, optional_string(f, 4));
    TRY_FIELD(account, optional_string(f, 5));
    return Identity{std::move(pane), std::move(session), std::move(backend),
                    std::move(host), std::move(profile), std::move(account)};
}

JResult<Task> read_task(const Json& value) {
    TRY_FIELD(f, StructFields::open(value, "struct Task", TASK_FIELDS));
    Task t;
    if (const Json* phase = f.optional(0)) {
        TRY_FIELD(p, read_phase(*phase));
        t.phase = p;
    }
    if (const Json* progress = f.optional(1)) {
        TRY_FIELD(p, base::json::as_u16(*progress));
        t.progress_bp = p;
    }
    TRY_FIELD(source, read_required<Source>(f, 2, read_source));
    TRY_FIELD(stamp, read_required<Stamp>(f, 3, read_stamp));
    t.source = source;
    t.stamp = std::move(stamp);
    return t;
}

JResult<Telemetry> read_telemetry(const Json& value) {
    TRY_FIELD(f, StructFields::open(value, "struct Telemetry", TELEMETRY_FIELDS));
    Telemetry t;
    TRY_FIELD(version, read_required<uint16_t>(f, 0, base::json::as_u16));
    TRY_FIELD(identity, read_required<Identity>(f, 1, read_identity));
    TRY_FIELD(readings, read_required<std::vector<Reading>>(f, 2, read_readings));
    t.version = version;
    t.identity = std::move(identity);
    t.readings = std::move(readings);
    if (const Json* task = f.optional(3)) {
        TRY_FIELD(tk, read_task(*task));
        t.task = std::move(tk);
    }
    return t;
}

JResult<HostTelemetry> read_host_telemetry(const Json& value) {
    TRY_FIELD(f, StructFields::open(value, "struct HostTelemetry", HOST_FIELDS));
    TRY_FIELD(version, read_required<uint16_t>(f, 0, base::json::as_u16));
    TRY_FIELD(host, required_string(f, 1));
    TRY_FIELD(readings, read_required<std::vector<Reading>>(f, 2, read_readings));
    return HostTelemetry{version, std::move(host), std::move(readings)};
}

JResult<Telemetry> parse_telemetry(std::string_view text) {
    auto tree = base::json::parse(text);
    if (!tree) return tl::unexpected(tree.error());
    return read_telemetry(*tree);
}

JResult<HostTelemetry> parse_host_telemetry(std::string_view text) {
    auto tree = base::json::parse(text);
    if (!tree) return tl::unexpected(tree.error());
    return read_host_telemetry(*tree);
}

}  // namespace mux_proto::telemetry
