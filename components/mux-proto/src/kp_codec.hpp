// One description of a record's fields, three walkers over it.
//
// Every binary record of the keeper protocols lists its fields once, as a
// `walk(v, record)` function that calls the walker `v` field by field in wire
// order. `Sizer` counts the payload's bytes, `Writer` appends them, `Decoder`
// reads them back and stops at the first error. Encoding and decoding can
// therefore never disagree on order, names or widths.
//
// Walkers take the record by non-const reference; `Sizer` and `Writer` only
// read it. Element types of lists are walked through `walk` found by
// argument-dependent lookup, so each type's `walk` lives in its own namespace.
//
// A list's count comes from the wire, so the decoder never trusts it for
// memory: it reserves room for no more elements than the bytes left could
// hold at the element's least size, which `LeastSizer` measures from the same
// description, and appends an element only once it has read whole.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "mux_proto/bytes.hpp"
#include "mux_proto/frame.hpp"

namespace mux_proto::codec {

class Sizer {
public:
    void u8(const uint8_t&, std::string_view) { n += 1; }
    void u16(const uint16_t&, std::string_view) { n += 2; }
    void u32(const uint32_t&, std::string_view) { n += 4; }
    void u64(const uint64_t&, std::string_view) { n += 8; }
    void boolean(const bool&, std::string_view) { n += 1; }
    template <class E>
    void enum8(const E&, std::string_view, uint8_t, uint8_t) {
        n += 1;
    }
    void bytes(const Bytes& b, std::string_view) { n += 4 + b.size(); }
    void text(const std::string& s, std::string_view) { n += 4 + s.size(); }
    void digest(const std::array<uint8_t, 32>&) { n += 36; }
    void text_list(const std::vector<std::string>& l, std::string_view) {
        n += 4;
        for (const auto& s : l) n += 4 + s.size();
    }
    void u64_list(const std::vector<uint64_t>& l, std::string_view, std::string_view) {
        n += 4 + 8 * l.size();
    }
    template <class T>
    void sections(std::vector<T>& l, std::string_view) {
        n += 4;
        for (auto& e : l) section_of(e);
    }
    template <class T>
    void one(T& e, std::string_view, std::string_view) {
        n += 4;
        section_of(e);
    }
    template <class F>
    void option(bool present, std::string_view, F&& f) {
        n += 1;
        if (present) f();
    }
    template <class F>
    void trailing(bool present, F&& f) {
        if (present) f();
    }
    bool failed() const { return false; }

    size_t n = 0;

private:
    template <class T>
    void section_of(T& e) {
        n += 4;
        walk(*this, e);
    }
};

// The fewest payload bytes a value can take: blobs and lists empty, options
// absent, trailing fields left off. A field whose shape a kind byte picks
// counts in the value's own shape, which may exceed the least; a larger figure
// only makes a reservation smaller.
class LeastSizer {
public:
    void u8(const uint8_t&, std::string_view) { n += 1; }
    void u16(const uint16_t&, std::string_view) { n += 2; }
    void u32(const uint32_t&, std::string_view) { n += 4; }
    void u64(const uint64_t&, std::string_view) { n += 8; }
    void boolean(const bool&, std::string_view) { n += 1; }
    template <class E>
    void enum8(const E&, std::string_view, uint8_t, uint8_t) {
        n += 1;
    }
    void bytes(const Bytes&, std::string_view) { n += 4; }
    void text(const std::string&, std::string_view) { n += 4; }
    void digest(const std::array<uint8_t, 32>&) { n += 36; }
    void text_list(const std::vector<std::string>&, std::string_view) { n += 4; }
    void u64_list(const std::vector<uint64_t>&, std::string_view, std::string_view) { n += 4; }
    template <class T>
    void sections(std::vector<T>&, std::string_view) {
        n += 4;
    }
    template <class T>
    void one(T& e, std::string_view, std::string_view) {
        n += 4;
        element(e);
    }
    template <class F>
    void option(bool, std::string_view, F&&) {
        n += 1;
    }
    template <class F>
    void trailing(bool, F&&) {}
    bool failed() const { return false; }

    // One element of a list: a text, a number, or a section.
    void element(std::string& e) { text(e, {}); }
    void element(uint64_t& e) { u64(e, {}); }
    template <class T>
    void element(T& e) {
        n += 4;
        walk(*this, e);
    }

    size_t n = 0;
};

// The fewest bytes one element of a `std::vector<T>` list takes on the wire.
template <class T>
size_t least_element_size() {
    static const size_t size = [] {
        T e{};
        LeastSizer s;
        s.element(e);
        return s.n;
    }();
    return size;
}

class Writer {
public:
    explicit Writer(Bytes& out) : out_(out) {}

    void u8(const uint8_t& v, std::string_view) { put_u8(out_, v); }
    void u16(const uint16_t& v, std::string_view) { put_u16(out_, v); }
    void u32(const uint32_t& v, std::string_view) { put_u32(out_, v); }
    void u64(const uint64_t& v, std::string_view) { put_u64(out_, v); }
    void boolean(const bool& v, std::string_view) { put_u8(out_, v ? 1 : 0); }
    template <class E>
    void enum8(const E& v, std::string_view, uint8_t, uint8_t) {
        put_u8(out_, static_cast<uint8_t>(v));
    }
    void bytes(const Bytes& b, std::string_view) { put_blob(out_, b); }
    void text(const std::string& s, std::string_view) { put_blob(out_, std::string_view(s)); }
    void digest(const std::array<uint8_t, 32>& d) { put_blob(out_, d); }
    void text_list(const std::vector<std::string>& l, std::string_view) {
        put_u32(out_, saturate_u32(l.size()));
        for (const auto& s : l) put_blob(out_, std::string_view(s));
    }
    void u64_list(const std::vector<uint64_t>& l, std::string_view, std::string_view) {
        put_u32(out_, saturate_u32(l.size()));
        for (uint64_t v : l) put_u64(out_, v);
    }
    template <class T>
    void sections(std::vector<T>& l, std::string_view) {
        put_u32(out_, saturate_u32(l.size()));
        for (auto& e : l) section_of(e);
    }
    template <class T>
    void one(T& e, std::string_view, std::string_view) {
        put_u32(out_, 1);
        section_of(e);
    }
    template <class F>
    void option(bool present, std::string_view, F&& f) {
        put_u8(out_, present ? 1 : 0);
        if (present) f();
    }
    template <class F>
    void trailing(bool present, F&& f) {
        if (present) f();
    }
    bool failed() const { return false; }

private:
    template <class T>
    void section_of(T& e) {
        put_sized(out_, [&e](Bytes& body) {
            Writer w(body);
            walk(w, e);
        });
    }

    Bytes& out_;
};

class Decoder {
public:
    explicit Decoder(Reader r) : r_(r) {}

    void u8(uint8_t& v, std::string_view what) { read(r_.u8(what), v); }
    void u16(uint16_t& v, std::string_view what) { read(r_.u16(what), v); }
    void u32(uint32_t& v, std::string_view what) { read(r_.u32(what), v); }
    void u64(uint64_t& v, std::string_view what) { read(r_.u64(what), v); }
    void boolean(bool& v, std::string_view what) {
        uint8_t b = 0;
        u8(b, what);
        if (failed()) return;
        if (b > 1) return fail(r_.bad_value(b, what));
        v = b == 1;
    }
    // A byte that must lie in lo..=hi.
    template <class E>
    void enum8(E& v, std::string_view what, uint8_t lo, uint8_t hi) {
        uint8_t b = 0;
        u8(b, what);
        if (failed()) return;
        if (b < lo || b > hi) return fail(r_.bad_value(b, what));
        v = static_cast<E>(b);
    }
    void bytes(Bytes& v, std::string_view what) { read(r_.blob_bytes(what), v); }
    void text(std::string& v, std::string_view what) { read(r_.text(what), v); }
    void digest(std::array<uint8_t, 32>& d) {
        if (failed()) return;
        auto b = r_.blob("digest");
        if (!b) return fail(b.error());
        if (b->size() != d.size()) return fail(r_.bad_value(b->size(), "digest length"));
        std::copy(b->begin(), b->end(), d.begin());
    }
    void text_list(std::vector<std::string>& l, std::string_view what) { list(l, what, what); }
    void u64_list(std::vector<uint64_t>& l, std::string_view count_what, std::string_view what) {
        list(l, count_what, what);
    }
    template <class T>
    void sections(std::vector<T>& l, std::string_view what) {
        list(l, what, what);
    }
    // A section list that must hold exactly one element. Every element is
    // read, so that an error inside one wins over the count's, but only the
    // first is kept: no list is built.
    template <class T>
    void one(T& e, std::string_view what, std::string_view count_what) {
        if (failed()) return;
        auto n = r_.u32(what);
        if (!n) return fail(n.error());
        for (uint32_t i = 0; i < *n && !failed(); ++i) {
            if (i == 0) {
                element(e, what);
            } else {
                T extra{};
                element(extra, what);
            }
        }
        if (failed()) return;
        if (*n != 1) return fail(r_.bad_value(*n, count_what));
    }
    template <class F>
    void option(bool, std::string_view what, F&& f) {
        uint8_t flag = 0;
        u8(flag, what);
        if (failed()) return;
        if (flag > 1) return fail(r_.bad_value(flag, what));
        if (flag == 1) f();
    }
    // Fields a writer may leave off the end: read only when bytes remain.
    template <class F>
    void trailing(bool, F&& f) {
        if (!failed() && !r_.at_end()) f();
    }

    bool failed() const { return err_.has_value(); }
    const std::optional<DecodeError>& error() const { return err_; }

private:
    template <class T, class V>
    void read(DResult<T> got, V& v) {
        if (failed()) return;
        if (!got) return fail(got.error());
        v = std::move(*got);
    }
    // One element of a list: a text, a number, or a section.
    void element(std::string& e, std::string_view what) { text(e, what); }
    void element(uint64_t& e, std::string_view what) { u64(e, what); }
    template <class T>
    void element(T& e, std::string_view what) {
        section_of(e, what);
    }
    template <class T>
    void list(std::vector<T>& l, std::string_view count_what, std::string_view what) {
        if (failed()) return;
        size_t fit = 0;
        auto n = r_.count(count_what, least_element_size<T>(), &fit);
        if (!n) return fail(n.error());
        l.clear();
        l.reserve(fit);
        for (uint32_t i = 0; i < *n; ++i) {
            T e{};
            element(e, what);
            if (failed()) return;
            l.push_back(std::move(e));
        }
    }
    template <class T>
    void section_of(T& e, std::string_view what) {
        auto body = r_.section(what);
        if (!body) return fail(body.error());
        Decoder sub(*body);
        walk(sub, e);
        if (sub.failed()) fail(*sub.err_);
    }
    void fail(DecodeError e) {
        if (!err_) err_ = std::move(e);
    }

    Reader r_;
    std::optional<DecodeError> err_;
};

// The exact payload size of `record`.
template <class T>
size_t payload_size(const T& record) {
    Sizer s;
    walk(s, const_cast<T&>(record));
    return s.n;
}

template <class T>
void encode_into(Bytes& out, const T& record) {
    Writer w(out);
    walk(w, const_cast<T&>(record));
}

// Appends a frame for `record`, writing the payload once, straight into
// `out` after its head. Room grows at least twofold, so frames appended one
// after another to one buffer cost linear time, not quadratic.
template <class T>
void append_frame(Bytes& out, uint32_t stream, uint8_t kind, const T& record) {
    const size_t n = payload_size(record);
    const size_t needed = out.size() + HEADER_LEN + n;
    if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
    put_u32(out, stream);
    put_u8(out, kind);
    put_u32(out, saturate_u32(n));
    encode_into(out, record);
}

// A frame for `record` in a vector reserved for exactly head + payload.
template <class T>
Bytes frame_of(uint32_t stream, uint8_t kind, const T& record) {
    Bytes out;
    append_frame(out, stream, kind, record);
    return out;
}

template <class T>
DResult<T> decode_body(uint8_t kind, std::span<const uint8_t> payload) {
    T record{};
    Decoder d(Reader(kind, payload));
    walk(d, record);
    if (d.failed()) return decode_fail(*d.error());
    return record;
}

// ---- Records as variants of structs, each with its KIND ----

template <class Variant>
uint8_t kind_of(const Variant& v) {
    return std::visit([](const auto& r) { return std::remove_cvref_t<decltype(r)>::KIND; }, v);
}

template <class Variant>
void append_payload(Bytes& out, const Variant& v) {
    std::visit([&out](const auto& r) { encode_into(out, r); }, v);
}

// Appends one frame on stream 0.
template <class Variant>
void append_record_frame(Bytes& out, const Variant& v) {
    std::visit([&out](const auto& r) { append_frame(out, 0, r.KIND, r); }, v);
}

template <class Variant>
Bytes record_frame(const Variant& v) {
    return std::visit([](const auto& r) { return frame_of(0, r.KIND, r); }, v);
}

// The alternative whose KIND is `kind`, decoded from `payload`; nothing when
// no alternative has that kind.
template <class Variant, size_t I = 0>
std::optional<DResult<Variant>> decode_record(uint8_t kind, std::span<const uint8_t> payload) {
    if constexpr (I == std::variant_size_v<Variant>) {
        return std::nullopt;
    } else {
        using T = std::variant_alternative_t<I, Variant>;
        if (kind != T::KIND) return decode_record<Variant, I + 1>(kind, payload);
        return decode_body<T>(kind, payload).map([](T r) { return Variant(std::move(r)); });
    }
}

}  // namespace mux_proto::codec
