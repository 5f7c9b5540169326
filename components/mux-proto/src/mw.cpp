#include "mux_proto/mw.hpp"

#include <tuple>
#include <type_traits>
#include <utility>

#include "base/utf8.hpp"

namespace mux_proto::mw {

namespace {

// A record's layout is a tuple of its fixed fields in wire order, then at
// most one tail: the rest of the payload, kept as bytes, as text with invalid
// UTF-8 replaced, or as text that must be UTF-8. One generic writer and one
// generic reader walk every layout, so a field's name and width are stated
// once.
template <class T>
struct Fixed {
    std::string_view name;
    T& value;
};
template <class T>
Fixed<T> fixed(std::string_view name, T& value) {
    return {name, value};
}
template <class T>
struct TailBytes {
    T& value;
};
template <class T>
struct TailLossy {
    T& value;
};
template <class T>
struct TailUtf8 {
    T& value;
};

template <class T>
TailBytes<T> tail_bytes(T& value) {
    return {value};
}
template <class T>
TailLossy<T> tail_lossy(T& value) {
    return {value};
}
template <class T>
TailUtf8<T> tail_utf8(T& value) {
    return {value};
}

template <class T>
void put(Bytes& out, const Fixed<T>& f) {
    using V = std::remove_const_t<T>;
    if constexpr (sizeof(V) == 1) put_u8(out, f.value);
    if constexpr (sizeof(V) == 2) put_u16(out, f.value);
    if constexpr (sizeof(V) == 4) put_u32(out, f.value);
    if constexpr (sizeof(V) == 8) put_u64(out, f.value);
}
template <template <class> class Tail, class T>
void put(Bytes& out, const Tail<T>& tail) {
    const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(tail.value.data()),
                                                tail.value.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

template <class T>
std::optional<DecodeError> read(Reader& r, const Fixed<T>& f) {
    auto take = [&](auto&& v) -> std::optional<DecodeError> {
        if (!v) return std::move(v.error());
        f.value = *v;
        return std::nullopt;
    };
    if constexpr (sizeof(T) == 1) return take(r.u8(f.name));
    if constexpr (sizeof(T) == 2) return take(r.u16(f.name));
    if constexpr (sizeof(T) == 4) return take(r.u32(f.name));
    if constexpr (sizeof(T) == 8) return take(r.u64(f.name));
}
std::optional<DecodeError> read(Reader& r, const TailBytes<Bytes>& t) {
    t.value.assign(r.rest().begin(), r.rest().end());
    return std::nullopt;
}
std::optional<DecodeError> read(Reader& r, const TailLossy<std::string>& t) {
    t.value = base::utf8::lossy(r.rest());
    return std::nullopt;
}
std::optional<DecodeError> read(Reader& r, const TailUtf8<std::string>& t) {
    if (!base::utf8::is_valid(r.rest())) return DecodeError::not_utf8(r.kind(), "text");
    t.value = std::string(base::as_text(r.rest()));
    return std::nullopt;
}

template <class Layout>
void put_layout(Bytes& out, Layout&& layout) {
    std::apply([&out](const auto&... field) { (put(out, field), ...); }, layout);
}

// Reads the fields in order; the first failure stops the walk.
template <class Layout>
std::optional<DecodeError> read_layout(Reader& r, Layout&& layout) {
    std::optional<DecodeError> err;
    std::apply([&](const auto&... field) { (void)((err = read(r, field), !err) && ...); }, layout);
    return err;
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

// Each record's encode and decode, from its layout. Fixed-field records
// ignore bytes after their last field; PAUSE, RESNAPSHOT and CLOSE ignore
// whatever payload came with them.
#define MW_RECORD(Name, ...)                                                                   \
    void Name::encode(Bytes& out) const {                                                      \
        const Name& r = *this;                                                                 \
        put_layout(out, std::tuple(__VA_ARGS__));                                              \
    }                                                                                          \
    DResult<Name> Name::decode(Reader& reader) {                                               \
        Name r;                                                                                \
        if (auto err = read_layout(reader, std::tuple(__VA_ARGS__))) return decode_fail(*err); \
        return r;                                                                              \
    }

#define MW_EMPTY_RECORD(Name)             \
    void Name::encode(Bytes&) const {}    \
    DResult<Name> Name::decode(Reader&) { \
        return Name{};                    \
    }

MW_RECORD(Hello, tail_bytes(r.json))
MW_RECORD(Ping, tail_bytes(r.data))
MW_RECORD(Pong, tail_bytes(r.data))
MW_RECORD(Error, tail_lossy(r.text))
MW_RECORD(Ctrl, tail_bytes(r.json))
MW_RECORD(Data, fixed("offset", r.offset), fixed("input_ack", r.input_ack), fixed("flags", r.flags),
          tail_bytes(r.data))
MW_RECORD(Snapshot, fixed("offset", r.offset), fixed("cols", r.cols), fixed("rows", r.rows),
          fixed("history", r.history), tail_bytes(r.data))
MW_RECORD(Resized, fixed("gen", r.gen), fixed("cols", r.cols), fixed("rows", r.rows),
          fixed("at_offset", r.at_offset))
MW_RECORD(Checksum, fixed("offset", r.offset), fixed("hash", r.hash))
MW_RECORD(InputAck, fixed("input_seq", r.input_seq), fixed("in_offset_after", r.in_offset_after))
MW_RECORD(Lagged, fixed("resume_at", r.resume_at))
MW_RECORD(InputRefused, fixed("input_seq", r.input_seq), fixed("limit", r.limit),
          tail_lossy(r.text))
MW_RECORD(Exit, fixed("at_offset", r.at_offset), fixed("code", r.code), fixed("how", r.how))
MW_RECORD(Ended, fixed("reason", r.reason), tail_lossy(r.text))
MW_RECORD(Open, tail_bytes(r.json))
MW_RECORD(Input, fixed("input_seq", r.input_seq), tail_bytes(r.data))
MW_RECORD(Paste, fixed("input_seq", r.input_seq), fixed("reader", r.reader), tail_utf8(r.text))
MW_RECORD(Resize, fixed("gen", r.gen), fixed("cols", r.cols), fixed("rows", r.rows),
          fixed("px_w", r.px_w), fixed("px_h", r.px_h), fixed("claim", r.claim))
MW_RECORD(Credit, fixed("bytes", r.bytes))
MW_EMPTY_RECORD(Pause)
MW_RECORD(Resume, fixed("have_offset", r.have_offset))
MW_EMPTY_RECORD(Resnapshot)
MW_EMPTY_RECORD(Close)

#undef MW_RECORD
#undef MW_EMPTY_RECORD

}  // namespace rec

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
