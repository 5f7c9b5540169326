// Little-endian payload writers (`Put`), the reader that decoders walk a
// payload with, and `DecodeError`, the one error of every binary record
// decoder.
//
// Conventions every decoder keeps: fields are read in order; a field for which
// too few bytes remain is `Truncated` naming it; a blob's count larger than
// what remains is `Truncated`; a list reserves room for no more elements than
// the remaining bytes could hold, whatever its count says.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/io.hpp"
#include "base/result.hpp"

namespace mux_proto {

using base::Bytes;

// "0x" and two lower-case hexadecimal digits: kind 5 reads 0x05.
std::string kind_text(uint8_t kind);

class DecodeError {
public:
    enum class Tag : uint8_t {
        Truncated = 0,
        NotUtf8 = 1,
        BadJson = 2,
        BadValue = 3,
        UnknownKind = 4
    };

    static DecodeError truncated(uint8_t kind, std::string_view what) {
        return DecodeError(Tag::Truncated, kind, std::string(what), 0);
    }
    static DecodeError not_utf8(uint8_t kind, std::string_view field) {
        return DecodeError(Tag::NotUtf8, kind, std::string(field), 0);
    }
    static DecodeError bad_json(uint8_t kind, std::string message) {
        return DecodeError(Tag::BadJson, kind, std::move(message), 0);
    }
    static DecodeError bad_value(uint8_t kind, uint64_t value, std::string_view field) {
        return DecodeError(Tag::BadValue, kind, std::string(field), value);
    }
    static DecodeError unknown_kind(uint8_t kind) {
        return DecodeError(Tag::UnknownKind, kind, {}, 0);
    }

    Tag tag() const { return tag_; }
    uint8_t kind() const { return kind_; }
    // The field name (Truncated, NotUtf8, BadValue) or the JSON reader's
    // message (BadJson).
    const std::string& detail() const { return detail_; }
    uint64_t value() const { return value_; }
    std::string message() const;

    friend bool operator==(const DecodeError&, const DecodeError&) = default;
    friend std::ostream& operator<<(std::ostream& os, const DecodeError& e) {
        return os << e.message();
    }

private:
    DecodeError(Tag tag, uint8_t kind, std::string detail, uint64_t value)
        : tag_(tag), kind_(kind), detail_(std::move(detail)), value_(value) {}
    Tag tag_;
    uint8_t kind_;
    std::string detail_;
    uint64_t value_;
};

template <class T>
using DResult = base::Result<T, DecodeError>;

inline tl::unexpected<DecodeError> decode_fail(DecodeError e) {
    return tl::unexpected<DecodeError>(std::move(e));
}

// 32-bit counts saturate at 0xFFFFFFFF rather than wrap.
inline uint32_t saturate_u32(uint64_t n) {
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

// Writers that append to a growable byte vector.
void put_u8(Bytes& out, uint8_t v);
void put_u16(Bytes& out, uint16_t v);
void put_u32(Bytes& out, uint32_t v);
void put_u64(Bytes& out, uint64_t v);
// A 32-bit byte count, then the bytes; text is written as its UTF-8 bytes.
void put_blob(Bytes& out, std::span<const uint8_t> data);
inline void put_blob(Bytes& out, std::string_view text) {
    put_blob(out, base::as_bytes(text));
}
// A length-prefixed section: placeholder, the body `write_body` appends, then
// the placeholder overwritten with the body's byte count. Sections nest.
void put_sized(Bytes& out, const std::function<void(Bytes&)>& write_body);

// Reads fields in order from a payload without ever looking past its end.
// Every error names the record kind given at construction.
class Reader {
public:
    Reader(uint8_t kind, std::span<const uint8_t> payload) : kind_(kind), rest_(payload) {}

    DResult<uint8_t> u8(std::string_view what);
    DResult<uint16_t> u16(std::string_view what);
    DResult<uint32_t> u32(std::string_view what);
    DResult<uint64_t> u64(std::string_view what);
    DResult<int32_t> i32(std::string_view what) {
        return u32(what).map([](uint32_t v) { return static_cast<int32_t>(v); });
    }
    DResult<int64_t> i64(std::string_view what) {
        return u64(what).map([](uint64_t v) { return static_cast<int64_t>(v); });
    }
    // `n` raw bytes.
    DResult<std::span<const uint8_t>> take(size_t n, std::string_view what);
    // A 32-bit count and that many bytes.
    DResult<std::span<const uint8_t>> blob(std::string_view what);
    DResult<Bytes> blob_bytes(std::string_view what);
    // A blob that must be UTF-8 (NotUtf8 otherwise).
    DResult<std::string> text(std::string_view what);
    // A blob whose invalid UTF-8 sequences become U+FFFD.
    DResult<std::string> text_lossy(std::string_view what);
    // A length-prefixed section: its body as a reader of its own.
    DResult<Reader> section(std::string_view what);

    // A 32-bit element count, capped to what the remaining bytes could hold
    // at `min_element_size` bytes each (at least 1), for `reserve`.
    DResult<uint32_t> count(std::string_view what, size_t min_element_size, size_t* reserve_hint);

    std::span<const uint8_t> rest() const { return rest_; }
    size_t remaining() const { return rest_.size(); }
    bool at_end() const { return rest_.empty(); }
    uint8_t kind() const { return kind_; }

    DecodeError truncated(std::string_view what) const {
        return DecodeError::truncated(kind_, what);
    }
    DecodeError bad_value(uint64_t value, std::string_view what) const {
        return DecodeError::bad_value(kind_, value, what);
    }

private:
    uint8_t kind_;
    std::span<const uint8_t> rest_;
};

}  // namespace mux_proto
