// SHA-256 through OpenSSL. Digests are written as lower-case hexadecimal
// (`to_hex`, hex.hpp).
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/hex.hpp"
#include "base/io.hpp"

namespace base {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::span<const uint8_t> data);
inline Sha256Digest sha256(std::string_view text) {
    return sha256(as_bytes(text));
}

// Incremental form for data that arrives in pieces (a file, a stream).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::span<const uint8_t> data);
    Sha256Digest finish();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

}  // namespace base
