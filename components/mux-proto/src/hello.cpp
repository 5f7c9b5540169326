#include "mux_proto/hello.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "mw_json.hpp"
#include "os/platform.hpp"

namespace mux_proto::hello {

using namespace wire_json;
namespace bj = base::json;

namespace {

constexpr std::string_view PROTO_SHAPE = "tuple struct Proto with 2 elements";

Json proto_json(Proto p) {
    return Json::array({p.major, p.minor});
}

Bytes dump_bytes(const Json& j) {
    const std::string text = bj::dump(j);
    return Bytes(text.begin(), text.end());
}

JResult<Proto> read_proto(const Json& v) {
    if (!v.is_array()) return tl::unexpected(bj::invalid_type(v, PROTO_SHAPE));
    if (v.size() != 2) return tl::unexpected(bj::invalid_length(v.size(), PROTO_SHAPE));
    auto major = bj::as_u16(v[0]);
    if (!major) return tl::unexpected(major.error());
    auto minor = bj::as_u16(v[1]);
    if (!minor) return tl::unexpected(minor.error());
    return Proto{*major, *minor};
}

JResult<std::optional<Proto>> read_opt_proto(const Json& v) {
    if (v.is_null()) return std::optional<Proto>();
    return read_proto(v).map([](Proto p) { return std::optional<Proto>(p); });
}

JResult<std::map<std::string, uint64_t>> read_offsets(const Json& v) {
    if (!v.is_object()) return tl::unexpected(bj::invalid_type(v, "a map"));
    std::map<std::string, uint64_t> out;
    for (const auto& [pane, offset] : v.items()) {
        auto n = bj::as_u64(offset);
        if (!n) return tl::unexpected(n.error());
        out[pane] = *n;
    }
    return out;
}

JResult<Resume> read_resume(const Json& v) {
    auto f = Fields::open(v, "struct Resume", {}, false);
    if (!f) return tl::unexpected(f.error());
    Resume r;
    MW_JSON_TRY(take(*f, "boot_id", r.boot_id, bj::as_string));
    MW_JSON_TRY(take(*f, "event_seq", r.event_seq, bj::as_u64));
    MW_JSON_TRY(take(*f, "pane_offsets", r.pane_offsets, read_offsets));
    return r;
}

JResult<KeeperInfo> read_keeper(const Json& v) {
    auto f = Fields::open(v, "struct KeeperInfo", {}, false);
    if (!f) return tl::unexpected(f.error());
    KeeperInfo k;
    MW_JSON_TRY(take(*f, "version", k.version, bj::as_string));
    MW_JSON_TRY(take(*f, "kp", k.kp, bj::as_u16));
    MW_JSON_TRY(take(*f, "sha", k.sha, bj::as_string));
    return k;
}

JResult<MachineInfo> read_machine(const Json& v) {
    auto f = Fields::open(v, "struct MachineInfo", {}, false);
    if (!f) return tl::unexpected(f.error());
    MachineInfo m;
    MW_JSON_TRY(take(*f, "os", m.os, bj::as_string));
    MW_JSON_TRY(take(*f, "arch", m.arch, bj::as_string));
    MW_JSON_TRY(take(*f, "hostname", m.hostname, bj::as_string));
    return m;
}

// Pane ids are map keys: a repeated one keeps its last value, while a key
// repeated in any of the records is refused.
bool is_pane_offsets(std::span<const std::string> path) {
    return path.size() == 2 && path[0] == "resume" && path[1] == "pane_offsets";
}

JResult<ClientHello> read_client(std::span<const uint8_t> payload) {
    auto doc = parse_payload(payload, is_pane_offsets);
    if (!doc) return tl::unexpected(doc.error());
    auto f = Fields::open(*doc, "struct ClientHello", {}, false);
    if (!f) return tl::unexpected(f.error());
    ClientHello h;
    // Top-level keys read null as missing.
    MW_JSON_TRY(take(*f, "proto", h.proto, read_opt_proto));
    MW_JSON_TRY(take(*f, "features", h.features, as_strings, true));
    MW_JSON_TRY(take(*f, "client_kind", h.client_kind, bj::as_string, true));
    MW_JSON_TRY(take(*f, "client_id", h.client_id, bj::as_string, true));
    MW_JSON_TRY(take(*f, "instance", h.instance, bj::as_string, true));
    MW_JSON_TRY(take(*f, "resume", h.resume, read_resume, true));
    return h;
}

JResult<ServerHello> read_server(std::span<const uint8_t> payload) {
    auto doc = parse_payload(payload);
    if (!doc) return tl::unexpected(doc.error());
    auto f = Fields::open(*doc, "struct ServerHello", {}, false);
    if (!f) return tl::unexpected(f.error());
    ServerHello h;
    MW_JSON_TRY(take(*f, "proto", h.proto, read_opt_proto));
    MW_JSON_TRY(take(*f, "features", h.features, as_strings, true));
    MW_JSON_TRY(take(*f, "instance", h.instance, bj::as_string, true));
    MW_JSON_TRY(take(*f, "instance_uuid", h.instance_uuid, bj::as_string, true));
    MW_JSON_TRY(take(*f, "boot_id", h.boot_id, bj::as_string, true));
    MW_JSON_TRY(take(*f, "mux_version", h.mux_version, bj::as_string, true));
    MW_JSON_TRY(take(*f, "binary_sha", h.binary_sha, bj::as_string, true));
    MW_JSON_TRY(take(*f, "vt_version", h.vt_version, bj::as_string, true));
    MW_JSON_TRY(take(*f, "keeper", h.keeper, read_keeper, true));
    MW_JSON_TRY(take(*f, "machine", h.machine, read_machine, true));
    return h;
}

}  // namespace

std::string Proto::text() const {
    return fmt::format("{}.{}", major, minor);
}

MachineInfo MachineInfo::local() {
    namespace platform = brisel_mux::os::platform;
    MachineInfo m{std::string(platform::os_name()), std::string(platform::arch_name()), {}};
    for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
        if (const char* v = std::getenv(name)) {
            m.hostname = v;
            break;
        }
    }
    return m;
}

Bytes ClientHello::to_json() const {
    Json j = Json::object();
    if (proto) j["proto"] = proto_json(*proto);
    j["features"] = features;
    j["client_kind"] = client_kind;
    j["client_id"] = client_id;
    j["instance"] = instance;
    if (resume) {
        Json offsets = Json::object();
        for (const auto& [pane, offset] : resume->pane_offsets) offsets[pane] = offset;
        j["resume"] = Json{{"boot_id", resume->boot_id},
                           {"event_seq", resume->event_seq},
                           {"pane_offsets", std::move(offsets)}};
    }
    return dump_bytes(j);
}

DResult<ClientHello> ClientHello::from_json(std::span<const uint8_t> payload) {
    return as_decode(HELLO_KIND, read_client(payload));
}

Bytes ServerHello::to_json() const {
    Json j = Json::object();
    if (proto) j["proto"] = proto_json(*proto);
    j["features"] = features;
    j["instance"] = instance;
    j["instance_uuid"] = instance_uuid;
    j["boot_id"] = boot_id;
    j["mux_version"] = mux_version;
    j["binary_sha"] = binary_sha;
    j["vt_version"] = vt_version;
    Json k = Json{{"version", keeper.version}, {"kp", keeper.kp}};
    if (!keeper.sha.empty()) k["sha"] = keeper.sha;
    j["keeper"] = std::move(k);
    j["machine"] = Json{{"os", machine.os}, {"arch", machine.arch}, {"hostname", machine.hostname}};
    return dump_bytes(j);
}

DResult<ServerHello> ServerHello::from_json(std::span<const uint8_t> payload) {
    return as_decode(HELLO_KIND, read_server(payload));
}

std::string Refusal::text() const {
    switch (kind_) {
        case Kind::NoProto:
            return "the other side's hello says no protocol version";
        case Kind::NotAMajor:
            return "the other side's hello claims version " + theirs_.text();
        case Kind::TooFarApart:
            return fmt::format(
                "this side speaks {} and the one before it, the other side speaks {}; the older "
                "of the two has to be updated",
                ours_.text(), theirs_.text());
    }
    return "the other side's hello cannot be agreed with";
}

base::Result<Proto, Refusal> negotiate(Proto ours, std::optional<Proto> theirs) {
    if (!theirs) return base::fail_with(Refusal::no_proto());
    if (theirs->major == 0) return base::fail_with(Refusal::not_a_major(*theirs));
    if (theirs->major == ours.major) {
        return Proto{ours.major, std::min(ours.minor, theirs->minor)};
    }
    const int gap = int(ours.major) - int(theirs->major);
    if (gap == 1) return *theirs;
    if (gap == -1) return ours;
    return base::fail_with(Refusal::too_far_apart(ours, *theirs));
}

base::Result<Agreed, Refusal> agree(Proto ours, std::span<const std::string> our_features,
                                    std::optional<Proto> theirs,
                                    std::span<const std::string> their_features) {
    auto proto = negotiate(ours, theirs);
    if (!proto) return base::fail_with(proto.error());
    Agreed out{{}, *proto};
    for (const std::string& f : our_features) {
        for (const std::string& t : their_features) {
            if (f == t) {
                out.features.push_back(f);
                break;
            }
        }
    }
    return out;
}

}  // namespace mux_proto::hello
