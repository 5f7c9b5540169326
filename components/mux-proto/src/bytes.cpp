#include "mux_proto/bytes.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace mux_proto {

std::string kind_text(uint8_t kind) {
    return fmt::format("0x{:02x}", kind);
}

std::string DecodeError::message() const {
    const std::string k = kind_text(kind_);
    switch (tag_) {
        case Tag::Truncated:
            return "a record of kind " + k + " ended before its " + detail_;
        case Tag::NotUtf8:
            return "the " + detail_ + " of a record of kind " + k + " is not UTF-8";
        case Tag::BadJson:
            return "the JSON of a record of kind " + k + ": " + detail_;
        case Tag::BadValue:
            return fmt::format("a record of kind {} has {} for its {}, which means nothing here", k,
                               value_, detail_);
        case Tag::UnknownKind:
            return "a record of kind " + k + ", which this side does not know and cannot read past";
    }
    return "a record of kind " + k + " could not be read";
}

void put_u8(Bytes& out, uint8_t v) {
    out.push_back(v);
}

void put_u16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put_u32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void put_u64(Bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void put_blob(Bytes& out, std::span<const uint8_t> data) {
    put_u32(out, saturate_u32(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

void put_sized(Bytes& out, const std::function<void(Bytes&)>& write_body) {
    const size_t start = out.size();
    put_u32(out, 0);
    write_body(out);
    const uint32_t len = saturate_u32(out.size() - start - 4);
    for (int i = 0; i < 4; ++i) out[start + i] = uint8_t(len >> (8 * i));
}

DResult<std::span<const uint8_t>> Reader::take(size_t n, std::string_view what) {
    if (rest_.size() < n) return decode_fail(truncated(what));
    auto out = rest_.first(n);
    rest_ = rest_.subspan(n);
    return out;
}

DResult<uint8_t> Reader::u8(std::string_view what) {
    return take(1, what).map([](std::span<const uint8_t> b) { return b[0]; });
}

DResult<uint16_t> Reader::u16(std::string_view what) {
    return take(2, what).map(
        [](std::span<const uint8_t> b) { return uint16_t(b[0] | (b[1] << 8)); });
}

DResult<uint32_t> Reader::u32(std::string_view what) {
    return take(4, what).map([](std::span<const uint8_t> b) {
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    });
}

DResult<uint64_t> Reader::u64(std::string_view what) {
    return take(8, what).map([](std::span<const uint8_t> b) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
        return v;
    });
}

DResult<std::span<const uint8_t>> Reader::blob(std::string_view what) {
    auto n = u32(what);
    if (!n) return decode_fail(n.error());
    return take(*n, what);
}

DResult<Bytes> Reader::blob_bytes(std::string_view what) {
    return blob(what).map([](std::span<const uint8_t> b) { return Bytes(b.begin(), b.end()); });
}

DResult<std::string> Reader::text(std::string_view what) {
    auto b = blob(what);
    if (!b) return decode_fail(b.error());
    if (!base::utf8::is_valid(*b)) return decode_fail(DecodeError::not_utf8(kind_, what));
    return std::string(base::as_text(*b));
}

DResult<std::string> Reader::text_lossy(std::string_view what) {
    return blob(what).map([](std::span<const uint8_t> b) { return base::utf8::lossy(b); });
}

DResult<Reader> Reader::section(std::string_view what) {
    return blob(what).map([this](std::span<const uint8_t> b) { return Reader(kind_, b); });
}

DResult<uint32_t> Reader::count(std::string_view what, size_t min_element_size,
                                size_t* reserve_hint) {
    auto n = u32(what);
    if (!n) return n;
    if (reserve_hint) {
        const size_t fit = rest_.size() / (min_element_size ? min_element_size : 1);
        *reserve_hint = std::min<size_t>(*n, fit);
    }
    return n;
}

}  // namespace mux_proto
