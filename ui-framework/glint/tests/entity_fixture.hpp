// Entity values for the store's tests: each records its destruction.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "glint/entity.hpp"

namespace glint_test {

struct Probe {
    int tag = 0;
    std::shared_ptr<std::vector<int>> destroyed;

    Probe(int t, std::shared_ptr<std::vector<int>> log) : tag(t), destroyed(std::move(log)) {}
    Probe(Probe&&) noexcept = default;
    Probe& operator=(Probe&&) noexcept = default;
    ~Probe() {
        if (destroyed) destroyed->push_back(tag);
    }
};

struct Other {
    int value = 0;
};

// A bitwise duplicate of a handle that owns nothing: it stands for a handle
// that was released once too often.
struct Forged {
    alignas(glint::AnyEntity) std::byte raw[sizeof(glint::AnyEntity)];
    glint::AnyEntity& get() { return *std::launder(reinterpret_cast<glint::AnyEntity*>(raw)); }
};

inline Forged forge(const glint::AnyEntity& handle) {
    Forged forged;
    std::memcpy(forged.raw, static_cast<const void*>(&handle), sizeof(handle));
    return forged;
}

}  // namespace glint_test
