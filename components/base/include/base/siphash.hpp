// SipHash with a 64-bit result: one implementation with the compression and
// finalisation round counts as parameters. The session's shape fingerprint
// and layout hashes use SipHash-1-3 with both key halves zero; they are only
// compared in memory, never stored or sent, so the short form is enough.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/io.hpp"

namespace base {

// A 128-bit key as two little-endian 64-bit halves.
struct SipKey {
    uint64_t k0 = 0;
    uint64_t k1 = 0;
    // The halves of 16 key bytes, as the reference reads them.
    static SipKey from_bytes(std::span<const uint8_t, 16> bytes);
};

// Incremental form: bytes fed in any pieces hash as their concatenation.
class SipHasher {
public:
    SipHasher(int compression_rounds, int finalisation_rounds, SipKey key = {});

    void update(std::span<const uint8_t> data);
    void update(std::string_view text) { update(as_bytes(text)); }
    void update_byte(uint8_t byte) { update(std::span<const uint8_t>(&byte, 1)); }
    // The hash of everything fed so far; the hasher itself is unchanged.
    uint64_t finish() const;

private:
    void compress(uint64_t word);

    int c_rounds_;
    int d_rounds_;
    std::array<uint64_t, 4> v_;
    std::array<uint8_t, 8> tail_{};
    size_t tail_len_ = 0;
    uint64_t total_len_ = 0;
};

inline SipHasher sip13_hasher(SipKey key = {}) {
    return SipHasher(1, 3, key);
}
inline SipHasher sip24_hasher(SipKey key = {}) {
    return SipHasher(2, 4, key);
}

uint64_t siphash13(std::span<const uint8_t> data, SipKey key = {});
uint64_t siphash24(std::span<const uint8_t> data, SipKey key = {});

}  // namespace base
