// Frames and magic lines: the framing every multiplexer connection shares.
//
// On the wire a frame is a 32-bit little-endian stream id, an 8-bit record
// kind, a 32-bit little-endian payload length, then the payload. A connection
// opens with a magic line that names its protocol. Kinds, streams and payload
// layouts belong to the protocol modules (mw, kp, kh).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/io.hpp"
#include "base/result.hpp"

namespace mux_proto {

using base::Bytes;

inline constexpr size_t HEADER_LEN = 9;

// The largest payload a reader takes on a client-brain or brain-keeper
// connection (a length equal to it is accepted).
namespace mw {
inline constexpr size_t MAX_PAYLOAD = 33554432;  // 32 MiB
}
// The largest payload a keeper takes during a hand-off.
namespace kh {
inline constexpr size_t MAX_PAYLOAD = 50331648;  // 48 MiB
}

inline constexpr std::string_view MAGIC_MW = "BRISELMUX2\n";
inline constexpr std::string_view MAGIC_KP = "BRISELKP\n";
inline constexpr std::string_view MAGIC_KH = "BRISELKH\n";

// Scan limits of the magic-line readers.
inline constexpr size_t MAGIC_SCAN_LIMIT = 65536;     // the deck's connection
inline constexpr size_t MAGIC_SCAN_LIMIT_PEER = 256;  // brain-keeper, hand-off, brain to brain
inline constexpr size_t MAGIC_SCAN_LIMIT_CLI = 64;    // the in-pane command-line client

struct Frame {
    uint32_t stream = 0;
    uint8_t kind = 0;
    Bytes payload;
    friend bool operator==(const Frame&, const Frame&) = default;
};

// Exactly HEADER_LEN + payload bytes. A payload of 4 GiB or more gets the
// length 0xFFFFFFFF, which every reader refuses.
Bytes encode_frame(uint32_t stream, uint8_t kind, std::span<const uint8_t> payload);
void encode_frame_into(Bytes& out, uint32_t stream, uint8_t kind, std::span<const uint8_t> payload);

// Reads one frame. Gives nullopt when the source ended cleanly before the
// first head byte. Errors: EndOfStream "the multiplexer ended mid-frame";
// InvalidData "a multiplexer frame of N bytes is over the limit" (no payload
// byte is read); the source's own errors unchanged. Interrupted reads are
// retried. After an error the connection's framing is lost.
base::Result<std::optional<Frame>> read_frame(base::ByteSource& source, size_t limit);

// Consumes the source up to and including the first `magic`, and nothing
// after it. Errors: EndOfStream "the multiplexer ended before its first
// line"; InvalidData "the multiplexer printed something else instead of its
// first line" once more than `scan_limit` bytes came without it.
base::Status read_magic(base::ByteSource& source, std::string_view magic, size_t scan_limit);

}  // namespace mux_proto
