// Payload layouts of the brain-keeper records: each record's fields in wire
// order, with the names a decoding error gives.
#include "barrier_walk.hpp"
#include "kp_codec.hpp"
#include "mux_proto/kp.hpp"

namespace mux_proto::kp {

namespace {
using barrier::checkpoint_list;
using barrier::exited_option;
}  // namespace

template <class V>
void walk(V& v, Hello& r) {
    v.bytes(r.token, "token");
    v.u16(r.kp_min, "kp_min");
    v.u16(r.kp_max, "kp_max");
    v.text(r.brain_version, "brain_version");
    v.trailing(!r.candidacy.empty(), [&] { v.bytes(r.candidacy, "candidacy"); });
}

template <class V>
void walk(V& v, Spawn& r) {
    v.u64(r.pane, "pane");
    v.text_list(r.argv, "argv");
    v.text(r.cwd, "cwd");
    v.bytes(r.env_block, "env_block");
    v.u16(r.cols, "cols");
    v.u16(r.rows, "rows");
    v.enum8(r.console, "console", 1, 3);
}

template <class V>
void walk(V& v, Input& r) {
    v.u64(r.pane, "pane");
    v.u32(r.client, "client");
    v.u64(r.input_seq, "input_seq");
    v.bytes(r.bytes, "bytes");
}

template <class V>
void walk(V& v, Reply& r) {
    v.u64(r.pane, "pane");
    v.u64(r.through, "through");
    v.bytes(r.bytes, "bytes");
}

template <class V>
void walk(V& v, Processed& r) {
    v.u64(r.pane, "pane");
    v.u64(r.through, "through");
}

template <class V>
void walk(V& v, Resize& r) {
    v.u64(r.pane, "pane");
    v.u32(r.generation, "gen");
    v.u16(r.cols, "cols");
    v.u16(r.rows, "rows");
}

template <class V>
void walk(V& v, Signal& r) {
    v.u64(r.pane, "pane");
    v.enum8(r.sig, "sig", 1, 4);
    v.enum8(r.target, "target", 1, 3);
}

template <class V>
void walk(V& v, Close& r) {
    v.u64(r.pane, "pane");
    v.u32(r.grace_ms, "grace_ms");
}

template <class V>
void walk(V& v, Park& r) {
    v.u64(r.pane, "pane");
    v.u64(r.offset, "offset");
    v.bytes(r.blob, "blob");
    v.boolean(r.compact, "compact");
}

template <class V>
void walk(V& v, Fetch& r) {
    v.u64(r.pane, "pane");
    v.u64(r.from_offset, "from_offset");
}

template <class V>
void walk(V& v, Query& r) {
    v.u64(r.pane, "pane");
    v.enum8(r.question, "question", 1, 2);
}

template <class V>
void walk(V& v, Credit& r) {
    v.u64(r.pane, "pane");
    v.u32(r.bytes, "bytes");
}

// SpawnBrain and Handoff: the list is written whenever there is one, an
// empty list included.
template <class V, class R>
void walk_build(V& v, R& r) {
    v.text(r.exe, "exe");
    v.text(r.sha, "sha");
    v.trailing(r.args.has_value(), [&] {
        if (!r.args) r.args.emplace();
        v.text_list(*r.args, "args");
    });
}

template <class V>
void walk(V& v, SpawnBrain& r) {
    walk_build(v, r);
}

template <class V>
void walk(V& v, Handoff& r) {
    walk_build(v, r);
}

// Written only when taken; an empty payload reads as not taken.
template <class V>
void walk(V& v, Commit& r) {
    v.trailing(r.taken, [&] { v.boolean(r.taken, "taken"); });
}

template <class V>
void walk(V& v, Ping& r) {
    v.u64(r.token, "token");
}

template <class V>
void walk(V& v, ParkSync& r) {
    v.u64(r.pane, "pane");
    v.u64(r.offset, "offset");
    v.bytes(r.blob, "blob");
    v.u64(r.request, "request");
}

template <class V>
void walk(V& v, SourceFence& r) {
    v.u64(r.attempt, "attempt");
    v.sections(r.transcripts, "transcripts");
}

template <class V>
void walk(V& v, Ready& r) {
    v.u64(r.attempt, "attempt");
    v.sections(r.claims, "claims");
}

template <class V>
void walk(V& v, Prepare& r) {
    walk(v, r.key);
    checkpoint_list(v, r.checkpoint);
    v.boolean(r.compact, "compact");
}

template <class V>
void walk(V& v, FetchPreparation& r) {
    walk(v, r.key);
}

template <class V>
void walk(V& v, Track& r) {
    v.u64(r.attempt, "attempt");
}

template <class V>
void walk(V& v, Untrack& r) {
    v.u64(r.attempt, "attempt");
}

template <class V>
void walk(V& v, PaneRecord& p) {
    v.u64(p.id, "pane id");
    v.u32(p.pid, "pid");
    v.u64(p.create_time, "create_time");
    v.u16(p.cols, "cols");
    v.u16(p.rows, "rows");
    v.u64(p.out_offset, "out_offset");
    v.u64(p.ring_start, "ring_start");
    v.u64(p.checkpoint_offset, "checkpoint_offset");
    v.u64(p.answered_through, "answered_through");
    v.text_list(p.spawn.argv, "argv");
    v.text(p.spawn.cwd, "cwd");
    exited_option(v, p.exited);
    v.trailing(!p.bin_path.empty(), [&] { v.text(p.bin_path, "bin_path"); });
}

template <class V>
void walk(V& v, Welcome& r) {
    v.u16(r.kp, "kp");
    v.text(r.keeper_version, "keeper_version");
    v.text(r.boot_id, "boot_id");
    v.sections(r.panes, "panes");
    v.trailing(!r.keeper_sha.empty(), [&] { v.text(r.keeper_sha, "keeper_sha"); });
}

template <class V>
void walk(V& v, InputAck& r) {
    v.u64(r.pane, "pane");
    v.u32(r.client, "client");
    v.u64(r.input_seq, "input_seq");
    v.u64(r.in_offset_after, "in_offset_after");
}

template <class V>
void walk(V& v, Output& r) {
    v.u64(r.pane, "pane");
    v.u64(r.offset, "offset");
    v.u64(r.input_ack, "input_ack");
    v.u8(r.flags, "flags");
    v.bytes(r.bytes, "bytes");
}

template <class V>
void walk(V& v, Resized& r) {
    v.u64(r.pane, "pane");
    v.u32(r.generation, "gen");
    v.u64(r.at_offset, "at_offset");
    v.trailing(r.size.has_value(), [&] {
        if (!r.size) r.size.emplace();
        v.u16(r.size->cols, "cols");
        v.u16(r.size->rows, "rows");
    });
}

template <class V>
void walk(V& v, Exited& r) {
    v.u64(r.pane, "pane");
    walk(v, r.status);
    v.u64(r.at_offset, "at_offset");
}

template <class V>
void walk(V& v, Checkpoint& r) {
    v.u64(r.pane, "pane");
    v.u64(r.offset, "offset");
    v.bytes(r.blob, "blob");
    v.u64(r.ring_start, "ring_start");
}

template <class V>
void walk(V& v, QueryResult& r) {
    v.u64(r.pane, "pane");
    v.enum8(r.question, "question", 1, 2);
    v.u64_list(r.values, "values", "value");
}

template <class V>
void walk(V&, Superseded&) {}

template <class V>
void walk(V& v, PaneThrough& p) {
    v.u64(p.pane, "pane");
    v.u64(p.through, "through");
}

template <class V>
void walk(V& v, Committed& r) {
    v.sections(r.answered_through, "answered_through");
}

template <class V>
void walk(V& v, Pong& r) {
    v.u64(r.token, "token");
}

template <class V>
void walk(V& v, HandoffState& r) {
    v.u8(r.phase, "phase");
    v.text(r.words, "words");
    v.trailing(r.pid != 0, [&] { v.u32(r.pid, "pid"); });
}

template <class V>
void walk(V& v, Refused& r) {
    v.text(r.words, "words");
}

template <class V>
void walk(V& v, UpgradeState& r) {
    v.u8(r.phase, "phase");
    v.u32(r.pid, "pid");
    v.text(r.words, "words");
}

template <class V>
void walk(V& v, Parked& r) {
    v.u64(r.pane, "pane");
    v.u64(r.request, "request");
    v.boolean(r.accepted, "accepted");
}

template <class V>
void walk(V& v, BarrierCut& r) {
    v.u64(r.attempt, "attempt");
    v.sections(r.panes, "panes");
}

template <class V>
void walk(V& v, BarrierEvent& r) {
    v.u64(r.attempt, "attempt");
    v.u64(r.pane, "pane");
    v.u64(r.incarnation, "incarnation");
    v.u64(r.event_seq, "event_seq");
    v.one(r.event, "event", "event count");
}

template <class V>
void walk(V& v, BarrierTranscript& r) {
    v.u64(r.attempt, "attempt");
    v.sections(r.transcripts, "transcripts");
}

template <class V>
void walk(V& v, Prepared& r) {
    walk(v, r.key);
    v.boolean(r.accepted, "accepted");
}

template <class V>
void walk(V& v, FetchedPreparation& r) {
    walk(v, r.key);
    v.option(r.checkpoint.has_value(), "checkpoint", [&] {
        if (!r.checkpoint) r.checkpoint.emplace();
        checkpoint_list(v, *r.checkpoint);
    });
}

template <class V>
void walk(V& v, Tracking& r) {
    v.u64(r.attempt, "attempt");
    v.u64(r.pane, "pane");
    v.u64(r.incarnation, "incarnation");
    v.u64(r.offset, "offset");
    v.u16(r.cols, "cols");
    v.u16(r.rows, "rows");
}

template <class V>
void walk(V& v, Tracked& r) {
    v.u64(r.attempt, "attempt");
    v.boolean(r.accepted, "accepted");
    v.u32(r.panes, "panes");
    v.text(r.words, "words");
}

template <class V>
void walk(V& v, Bound& r) {
    walk(v, r.key);
    v.u64(r.event_seq, "event_seq");
    v.u64(r.offset, "offset");
    v.u16(r.cols, "cols");
    v.u16(r.rows, "rows");
}

uint8_t Record::kind() const {
    return codec::kind_of(value);
}

std::string_view Record::name() const {
    return *kind_name(kind());
}

Direction Record::direction() const {
    return *kp::direction(kind());
}

void Record::encode_payload(Bytes& out) const {
    codec::append_payload(out, value);
}

Bytes Record::payload() const {
    Bytes out;
    out.reserve(std::visit([](const auto& r) { return codec::payload_size(r); }, value));
    encode_payload(out);
    return out;
}

namespace {

// Counts what a record carries beyond its fixed fields (`carried_size`).
class Carried {
public:
    void u8(const uint8_t&, std::string_view) {}
    void u16(const uint16_t&, std::string_view) {}
    void u32(const uint32_t&, std::string_view) {}
    void u64(const uint64_t&, std::string_view) {}
    void boolean(const bool&, std::string_view) {}
    template <class E>
    void enum8(const E&, std::string_view, uint8_t, uint8_t) {}
    void bytes(const Bytes& b, std::string_view) { n += b.size(); }
    void text(const std::string& s, std::string_view) { n += s.size(); }
    void digest(const std::array<uint8_t, 32>&) {}
    // A list may hold many entries that carry nothing themselves, so each
    // entry counts as much as it takes on the wire.
    void text_list(const std::vector<std::string>& l, std::string_view) {
        for (const auto& s : l) n += 4 + s.size();
    }
    void u64_list(const std::vector<uint64_t>& l, std::string_view, std::string_view) {
        n += 8 * l.size();
    }
    template <class T>
    void sections(std::vector<T>& l, std::string_view) {
        for (auto& e : l) n += 4 + codec::payload_size(e);
    }
    template <class T>
    void one(T& e, std::string_view, std::string_view) {
        walk(*this, e);
    }
    template <class F>
    void option(bool present, std::string_view, F&& f) {
        if (present) f();
    }
    template <class F>
    void trailing(bool present, F&& f) {
        if (present) f();
    }
    bool failed() const { return false; }

    size_t n = 0;
};

}  // namespace

size_t Record::carried_size() const {
    return std::visit(
        [](const auto& r) {
            Carried c;
            walk(c, const_cast<std::remove_cvref_t<decltype(r)>&>(r));
            return c.n;
        },
        value);
}

Bytes Record::to_frame() const {
    return codec::record_frame(value);
}

void Record::append_frame(Bytes& out) const {
    codec::append_record_frame(out, value);
}

DResult<std::optional<Record>> Record::decode(uint8_t kind, std::span<const uint8_t> payload) {
    auto r = codec::decode_record<RecordVariant>(kind, payload);
    if (!r) {
        // Kinds from the skippable range belong to newer peers.
        if (kind >= FIRST_SKIPPABLE_KIND) return std::optional<Record>();
        return decode_fail(DecodeError::unknown_kind(kind));
    }
    if (!*r) return decode_fail(r->error());
    return std::optional<Record>(Record(std::move(**r)));
}

}  // namespace mux_proto::kp
