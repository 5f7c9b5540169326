#include "base/sha256.hpp"

#include <cassert>

#include <openssl/evp.h>

namespace base {

struct Sha256::Ctx {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    assert(ctx_->md != nullptr);
    const int ok = EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
    assert(ok == 1);
    (void)ok;
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const uint8_t> data) {
    EVP_DigestUpdate(ctx_->md, data.data(), data.size());
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_->md, out.data(), &len);
    EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
    return out;
}

Sha256Digest sha256(std::span<const uint8_t> data) {
    Sha256 h;
    h.update(data);
    return h.finish();
}

}  // namespace base
