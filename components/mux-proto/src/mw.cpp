#include "mux_proto/mw.hpp"

#include <utility>

namespace mux_proto::mw {

namespace {

// Reads one field into `target`, ending the decoder with its error.
#define MW_FIELD(target, read)                                                \
    do {                                                                      \
        auto mw_field_r_ = (read);                                            \
        if (!mw_field_r_) return decode_fail(std::move(mw_field_r_.error())); \
        (target) = *mw_field_r_;                                              \
    } while (0)

Bytes rest_bytes(const Reader& r) {
    return Bytes(r.rest().begin(), r.rest().end());
}
std::string rest_lossy(const Reader& r) {
    return utf8_lossy(r.rest());
}

void put_tail(Bytes& out, std::span<const uint8_t> tail) {
    out.insert(out.end(), tail.begin(), tail.end());
}
void put_tail(Bytes& out, std::string_view tail) {
    put_tail(out, base::as_bytes(tail));
}

const KindInfo* find_kind(uint8_t k) {
    for (const KindInfo& info : KINDS) {
        if (info.kind == k) return &info;
    }
    return nullptr;
}

// One decoder per kind byte, built from the variant's alternatives.
using DecodeFn = DResult<std::optional<Record>> (*)(Reader&);

template <class T>
DResult<std::optional<Record>> decode_as(Reader& r) {
    auto rec = T::decode(r);
    if (!rec) return decode_fail(std::move(rec.error()));
    return std::optional<Record>(std::move(*rec));
}

template <size_t... I>
constexpr std::array<DecodeFn, 256> make_decoders(std::index_sequence<I...>) {
    std::array<DecodeFn, 256> table{};
    ((table[std::variant_alternative_t<I, Record::Value>::KIND] =
          &decode_as<std::variant_alternative_t<I, Record::Value>>),
     ...);
    return table;
}

constexpr std::array<DecodeFn, 256> DECODERS =
    make_decoders(std::make_index_sequence<std::variant_size_v<Record::Value>>());

}  // namespace

std::optional<Direction> direction(uint8_t k) {
    if (const KindInfo* info = find_kind(k)) return info->direction;
    return std::nullopt;
}

std::optional<std::string_view> kind_name(uint8_t k) {
    if (const KindInfo* info = find_kind(k)) return info->name;
    return std::nullopt;
}

namespace rec {

// Records whose whole payload is opaque bytes or JSON.
#define MW_OPAQUE(Name, member)             \
    void Name::encode(Bytes& out) const {   \
        put_tail(out, member);              \
    }                                       \
    DResult<Name> Name::decode(Reader& r) { \
        return Name{rest_bytes(r)};         \
    }

MW_OPAQUE(Hello, json)
MW_OPAQUE(Ping, data)
MW_OPAQUE(Pong, data)
MW_OPAQUE(Ctrl, json)
MW_OPAQUE(Open, json)

// Records that take no field and ignore whatever payload came.
#define MW_EMPTY(Name)                    \
    void Name::encode(Bytes&) const {}    \
    DResult<Name> Name::decode(Reader&) { \
        return Name{};                    \
    }

MW_EMPTY(Pause)
MW_EMPTY(Resnapshot)
MW_EMPTY(Close)

#undef MW_OPAQUE
#undef MW_EMPTY

void Error::encode(Bytes& out) const {
    put_tail(out, text);
}
DResult<Error> Error::decode(Reader& r) {
    return Error{rest_lossy(r)};
}

void Data::encode(Bytes& out) const {
    put_u64(out, offset);
    put_u64(out, input_ack);
    put_u8(out, flags);
    put_tail(out, data);
}
DResult<Data> Data::decode(Reader& r) {
    Data d;
    MW_FIELD(d.offset, r.u64("offset"));
    MW_FIELD(d.input_ack, r.u64("input_ack"));
    MW_FIELD(d.flags, r.u8("flags"));
    d.data = rest_bytes(r);
    return d;
}

void Snapshot::encode(Bytes& out) const {
    put_u64(out, offset);
    put_u16(out, cols);
    put_u16(out, rows);
    put_u32(out, history);
    put_tail(out, data);
}
DResult<Snapshot> Snapshot::decode(Reader& r) {
    Snapshot s;
    MW_FIELD(s.offset, r.u64("offset"));
    MW_FIELD(s.cols, r.u16("cols"));
    MW_FIELD(s.rows, r.u16("rows"));
    MW_FIELD(s.history, r.u32("history"));
    s.data = rest_bytes(r);
    return s;
}

void Resized::encode(Bytes& out) const {
    put_u32(out, gen);
    put_u16(out, cols);
    put_u16(out, rows);
    put_u64(out, at_offset);
}
DResult<Resized> Resized::decode(Reader& r) {
    Resized s;
    MW_FIELD(s.gen, r.u32("gen"));
    MW_FIELD(s.cols, r.u16("cols"));
    MW_FIELD(s.rows, r.u16("rows"));
    MW_FIELD(s.at_offset, r.u64("at_offset"));
    return s;
}

void Checksum::encode(Bytes& out) const {
    put_u64(out, offset);
    put_u64(out, hash);
}
DResult<Checksum> Checksum::decode(Reader& r) {
    Checksum c;
    MW_FIELD(c.offset, r.u64("offset"));
    MW_FIELD(c.hash, r.u64("hash"));
    return c;
}

void InputAck::encode(Bytes& out) const {
    put_u64(out, input_seq);
    put_u64(out, in_offset_after);
}
DResult<InputAck> InputAck::decode(Reader& r) {
    InputAck a;
    MW_FIELD(a.input_seq, r.u64("input_seq"));
    MW_FIELD(a.in_offset_after, r.u64("in_offset_after"));
    return a;
}

void Lagged::encode(Bytes& out) const {
    put_u64(out, resume_at);
}
DResult<Lagged> Lagged::decode(Reader& r) {
    Lagged l;
    MW_FIELD(l.resume_at, r.u64("resume_at"));
    return l;
}

void InputRefused::encode(Bytes& out) const {
    put_u64(out, input_seq);
    put_u32(out, limit);
    put_tail(out, text);
}
DResult<InputRefused> InputRefused::decode(Reader& r) {
    InputRefused i;
    MW_FIELD(i.input_seq, r.u64("input_seq"));
    MW_FIELD(i.limit, r.u32("limit"));
    i.text = rest_lossy(r);
    return i;
}

void Exit::encode(Bytes& out) const {
    put_u64(out, at_offset);
    put_u32(out, code);
    put_u8(out, how);
}
DResult<Exit> Exit::decode(Reader& r) {
    Exit e;
    MW_FIELD(e.at_offset, r.u64("at_offset"));
    MW_FIELD(e.code, r.u32("code"));
    MW_FIELD(e.how, r.u8("how"));
    return e;
}

void Ended::encode(Bytes& out) const {
    put_u8(out, reason);
    put_tail(out, text);
}
DResult<Ended> Ended::decode(Reader& r) {
    Ended e;
    MW_FIELD(e.reason, r.u8("reason"));
    e.text = rest_lossy(r);
    return e;
}

void Input::encode(Bytes& out) const {
    put_u64(out, input_seq);
    put_tail(out, data);
}
DResult<Input> Input::decode(Reader& r) {
    Input i;
    MW_FIELD(i.input_seq, r.u64("input_seq"));
    i.data = rest_bytes(r);
    return i;
}

void Paste::encode(Bytes& out) const {
    put_u64(out, input_seq);
    put_u8(out, reader);
    put_tail(out, text);
}
DResult<Paste> Paste::decode(Reader& r) {
    Paste p;
    MW_FIELD(p.input_seq, r.u64("input_seq"));
    MW_FIELD(p.reader, r.u8("reader"));
    if (!is_utf8(r.rest())) return decode_fail(DecodeError::not_utf8(KIND, "text"));
    p.text = std::string(base::as_text(r.rest()));
    return p;
}

void Resize::encode(Bytes& out) const {
    put_u32(out, gen);
    put_u16(out, cols);
    put_u16(out, rows);
    put_u16(out, px_w);
    put_u16(out, px_h);
    put_u8(out, claim);
}
DResult<Resize> Resize::decode(Reader& r) {
    Resize s;
    MW_FIELD(s.gen, r.u32("gen"));
    MW_FIELD(s.cols, r.u16("cols"));
    MW_FIELD(s.rows, r.u16("rows"));
    MW_FIELD(s.px_w, r.u16("px_w"));
    MW_FIELD(s.px_h, r.u16("px_h"));
    MW_FIELD(s.claim, r.u8("claim"));
    return s;
}

void Credit::encode(Bytes& out) const {
    put_u32(out, bytes);
}
DResult<Credit> Credit::decode(Reader& r) {
    Credit c;
    MW_FIELD(c.bytes, r.u32("bytes"));
    return c;
}

void Resume::encode(Bytes& out) const {
    put_u64(out, have_offset);
}
DResult<Resume> Resume::decode(Reader& r) {
    Resume s;
    MW_FIELD(s.have_offset, r.u64("have_offset"));
    return s;
}

}  // namespace rec

#undef MW_FIELD

uint8_t Record::kind() const {
    return std::visit([](const auto& r) { return std::decay_t<decltype(r)>::KIND; }, value_);
}

void Record::encode_payload(Bytes& out) const {
    std::visit([&out](const auto& r) { r.encode(out); }, value_);
}

Bytes Record::payload() const {
    Bytes out;
    encode_payload(out);
    return out;
}

Bytes Record::to_frame(uint32_t stream) const {
    const Bytes body = payload();
    Bytes out;
    out.reserve(HEADER_LEN + body.size());
    encode_frame_into(out, stream, kind(), body);
    return out;
}

DResult<std::optional<Record>> Record::decode(uint8_t k, std::span<const uint8_t> payload) {
    const DecodeFn fn = DECODERS[k];
    if (!fn) {
        if (k >= kind::FIRST_SKIPPABLE) return std::optional<Record>();
        return decode_fail(DecodeError::unknown_kind(k));
    }
    Reader r(k, payload);
    return fn(r);
}

}  // namespace mux_proto::mw
