#include "base/siphash.hpp"

#include <bit>

namespace base {
namespace {

uint64_t load_le64(const uint8_t* p) {
    uint64_t w = 0;
    for (int i = 7; i >= 0; --i) {
        w = (w << 8) | p[i];
    }
    return w;
}

void sip_round(std::array<uint64_t, 4>& v) {
    v[0] += v[1];
    v[1] = std::rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = std::rotl(v[0], 32);
    v[2] += v[3];
    v[3] = std::rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = std::rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = std::rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = std::rotl(v[2], 32);
}

}  // namespace

SipKey SipKey::from_bytes(std::span<const uint8_t, 16> bytes) {
    return SipKey{load_le64(bytes.data()), load_le64(bytes.data() + 8)};
}

SipHasher::SipHasher(int compression_rounds, int finalisation_rounds, SipKey key)
    : c_rounds_(compression_rounds),
      d_rounds_(finalisation_rounds),
      v_{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
         key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL} {}

void SipHasher::compress(uint64_t word) {
    v_[3] ^= word;
    for (int i = 0; i < c_rounds_; ++i) {
        sip_round(v_);
    }
    v_[0] ^= word;
}

void SipHasher::update(std::span<const uint8_t> data) {
    total_len_ += data.size();
    size_t at = 0;
    if (tail_len_ > 0) {
        while (tail_len_ < 8 && at < data.size()) {
            tail_[tail_len_++] = data[at++];
        }
        if (tail_len_ < 8) {
            return;
        }
        compress(load_le64(tail_.data()));
        tail_len_ = 0;
    }
    for (; at + 8 <= data.size(); at += 8) {
        compress(load_le64(data.data() + at));
    }
    while (at < data.size()) {
        tail_[tail_len_++] = data[at++];
    }
}

uint64_t SipHasher::finish() const {
    SipHasher h = *this;
    // The last word holds the leftover bytes and, in its top byte, the
    // length modulo 256.
    uint64_t last = (total_len_ & 0xff) << 56;
    for (size_t i = 0; i < tail_len_; ++i) {
        last |= uint64_t(tail_[i]) << (8 * i);
    }
    h.compress(last);
    h.v_[2] ^= 0xff;
    for (int i = 0; i < d_rounds_; ++i) {
        sip_round(h.v_);
    }
    return h.v_[0] ^ h.v_[1] ^ h.v_[2] ^ h.v_[3];
}

uint64_t siphash13(std::span<const uint8_t> data, SipKey key) {
    SipHasher h = sip13_hasher(key);
    h.update(data);
    return h.finish();
}

uint64_t siphash24(std::span<const uint8_t> data, SipKey key) {
    SipHasher h = sip24_hasher(key);
    h.update(data);
    return h.finish();
}

}  // namespace base
