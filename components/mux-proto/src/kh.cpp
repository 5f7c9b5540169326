// Payload layouts of the keeper hand-off records: each record's fields in
// wire order, with the names a decoding error gives.
#include "mux_proto/kh.hpp"

#include <fmt/format.h>

#include "barrier_walk.hpp"
#include "kp_codec.hpp"

namespace mux_proto::kh {

namespace {
using kp::barrier::exited_option;
}  // namespace

std::string nonce_tag(std::span<const uint8_t> nonce) {
    std::string out;
    for (size_t i = 0; i < nonce.size() && i < 4; ++i) out += fmt::format("{:02x}", nonce[i]);
    return out;
}

template <class V>
void walk(V& v, ConsoleId& c) {
    v.u8(c.kind, "console kind");
    v.text(c.sha, "console sha");
}

template <class V>
void walk(V& v, Hello& r) {
    v.bytes(r.nonce, "nonce");
    v.u32(r.pid, "pid");
    v.text(r.keeper_version, "keeper_version");
    v.u16(r.kh_min, "kh_min");
    v.u16(r.kh_max, "kh_max");
    walk(v, r.console);
}

template <class V>
void walk(V& v, Taken& r) {
    v.u32(r.panes, "panes");
}

template <class V>
void walk(V& v, Failed& r) {
    v.text(r.words, "words");
}

template <class V>
void walk(V&, Ready&) {}

template <class V>
void walk(V& v, BrainCommand& b) {
    v.text(b.program, "program");
    v.text_list(b.args, "args");
}

template <class V>
void walk(V& v, Manifest& r) {
    v.u16(r.kh, "kh");
    v.bytes(r.token, "token");
    v.text(r.boot_id, "boot_id");
    v.text(r.instance, "instance");
    v.u64(r.mutex, "mutex");
    v.u64(r.listener, "listener");
    v.u64(r.brain_process, "brain_process");
    v.u32(r.brain_pid, "brain_pid");
    v.option(r.brain.has_value(), "brain", [&] {
        if (!r.brain) r.brain.emplace();
        walk(v, *r.brain);
    });
    v.u32(r.panes, "panes");
}

// A section of 12 bytes; a longer body's tail is skipped.
template <class V>
void walk(V& v, InputMark& m) {
    v.u32(m.client, "client");
    v.u64(m.input_seq, "input_seq");
}

template <class V>
void walk(V& v, Pane& r) {
    v.u64(r.pane_id, "pane id");
    v.u32(r.pid, "pid");
    v.u64(r.create_time, "create_time");
    v.u16(r.cols, "cols");
    v.u16(r.rows, "rows");
    v.text_list(r.argv, "argv");
    v.text(r.cwd, "cwd");
    v.text(r.bin_path, "bin_path");
    exited_option(v, r.exited);
    walk(v, r.console);
    v.u64(r.in_offset, "in_offset");
    v.u64(r.answered_through, "answered_through");
    v.sections(r.inputs, "inputs");
    v.u64(r.ring_start, "ring_start");
    v.bytes(r.ring, "ring");
    v.u64_list(r.bounds, "bounds", "bound");
    v.u64(r.checkpoint_offset, "checkpoint_offset");
    v.bytes(r.checkpoint, "checkpoint");
    v.u64(r.in_w, "in_w");
    v.u64(r.out_r, "out_r");
    v.u64(r.h_signal, "hSignal");
    v.u64(r.h_pty_reference, "hPtyReference");
    v.u64(r.h_con_pty_process, "hConPtyProcess");
    v.u64(r.process, "process");
    v.u64(r.job, "job");
}

template <class V>
void walk(V& v, Commit& r) {
    v.bytes(r.held, "held");
}

template <class V>
void walk(V& v, Refused& r) {
    v.text(r.words, "words");
}

// brain_kp is always written, and read as 0 when the payload ends before it.
template <class V>
void walk(V& v, BrainLink& r) {
    v.u32(r.keeper_pid, "keeper_pid");
    v.u64(r.brain_conn, "brain_conn");
    v.text(r.socket, "socket");
    v.trailing(true, [&] { v.u16(r.brain_kp, "brain_kp"); });
}

namespace {

struct KindInfo {
    std::string_view name;
    uint8_t kind;
    Direction direction;
};

constexpr KindInfo KINDS[] = {
    {"Hello", Hello::KIND, Direction::ToOldKeeper},
    {"Taken", Taken::KIND, Direction::ToOldKeeper},
    {"Failed", Failed::KIND, Direction::ToOldKeeper},
    {"Ready", Ready::KIND, Direction::ToOldKeeper},
    {"Manifest", Manifest::KIND, Direction::ToSuccessor},
    {"Pane", Pane::KIND, Direction::ToSuccessor},
    {"Commit", Commit::KIND, Direction::ToSuccessor},
    {"Refused", Refused::KIND, Direction::ToSuccessor},
    {"BrainLink", BrainLink::KIND, Direction::Neither},
};

const KindInfo* find_kind(uint8_t kind) {
    for (const auto& k : KINDS) {
        if (k.kind == kind) return &k;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string_view> kind_name(uint8_t kind) {
    const KindInfo* k = find_kind(kind);
    if (!k) return std::nullopt;
    return k->name;
}

Direction direction(uint8_t kind) {
    const KindInfo* k = find_kind(kind);
    return k ? k->direction : Direction::Neither;
}

uint8_t Record::kind() const {
    return codec::kind_of(value);
}

std::string_view Record::name() const {
    return *kind_name(kind());
}

Bytes Record::payload() const {
    Bytes out;
    codec::append_payload(out, value);
    return out;
}

Bytes Record::to_frame() const {
    return codec::record_frame(value);
}

void Record::append_frame(Bytes& out) const {
    codec::append_record_frame(out, value);
}

void append_pane_frame(Bytes& out, const Pane& pane) {
    codec::append_frame(out, 0, Pane::KIND, pane);
}

DResult<Record> Record::decode(uint8_t kind, std::span<const uint8_t> payload) {
    auto r = codec::decode_record<RecordVariant>(kind, payload);
    if (!r) return decode_fail(DecodeError::unknown_kind(kind));
    if (!*r) return decode_fail(r->error());
    return Record(std::move(**r));
}

}  // namespace mux_proto::kh
