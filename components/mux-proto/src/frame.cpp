#include "mux_proto/frame.hpp"

#include <algorithm>
#include <string>

#include "mux_proto/bytes.hpp"

namespace mux_proto {
namespace {

constexpr size_t kInitialReserve = 1 << 20;

base::Error mid_frame() {
    return base::Error::end_of_stream("the multiplexer ended mid-frame");
}

// One read, retrying interruptions.
base::Result<size_t> read_some(base::ByteSource& source, std::span<uint8_t> buf) {
    for (;;) {
        auto n = source.read(buf);
        if (!n && n.error().kind() == base::ErrorKind::Interrupted) continue;
        return n;
    }
}

}  // namespace

void encode_frame_into(Bytes& out, uint32_t stream, uint8_t kind,
                       std::span<const uint8_t> payload) {
    put_u32(out, stream);
    put_u8(out, kind);
    put_u32(out, saturate_u32(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

Bytes encode_frame(uint32_t stream, uint8_t kind, std::span<const uint8_t> payload) {
    Bytes out;
    out.reserve(HEADER_LEN + payload.size());
    encode_frame_into(out, stream, kind, payload);
    return out;
}

base::Result<std::optional<Frame>> read_frame(base::ByteSource& source, size_t limit) {
    uint8_t head[HEADER_LEN];
    size_t have = 0;
    while (have < HEADER_LEN) {
        auto n = read_some(source, std::span<uint8_t>(head + have, HEADER_LEN - have));
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) {
            if (have == 0) return std::optional<Frame>();
            return tl::unexpected(mid_frame());
        }
        have += *n;
    }
    Reader r(0, std::span<const uint8_t>(head, HEADER_LEN));
    Frame f;
    f.stream = *r.u32("stream");
    f.kind = *r.u8("kind");
    const uint32_t len = *r.u32("length");
    if (len > limit) {
        return tl::unexpected(base::Error::invalid_data(
            "a multiplexer frame of " + std::to_string(len) + " bytes is over the limit"));
    }
    // Memory grows only as bytes arrive, so a forged length costs nothing.
    f.payload.reserve(std::min<size_t>(len, kInitialReserve));
    size_t got = 0;
    while (got < len) {
        const size_t want =
            std::min<size_t>(len - got, std::max<size_t>(f.payload.capacity() - got, 4096));
        f.payload.resize(got + want);
        auto n = read_some(source, std::span<uint8_t>(f.payload.data() + got, want));
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) return tl::unexpected(mid_frame());
        got += *n;
        f.payload.resize(got);
    }
    return std::optional<Frame>(std::move(f));
}

base::Status read_magic(base::ByteSource& source, std::string_view magic, size_t scan_limit) {
    std::string window;
    window.reserve(magic.size() + 1);
    size_t misses = 0;
    for (;;) {
        uint8_t byte;
        auto n = read_some(source, std::span<uint8_t>(&byte, 1));
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) {
            return base::fail(
                base::Error::end_of_stream("the multiplexer ended before its first line"));
        }
        window.push_back(static_cast<char>(byte));
        if (window.size() > magic.size()) window.erase(window.begin());
        if (window == magic) return {};
        if (++misses > scan_limit) {
            return base::fail(base::Error::invalid_data(
                "the multiplexer printed something else instead of its first line"));
        }
    }
}

}  // namespace mux_proto
