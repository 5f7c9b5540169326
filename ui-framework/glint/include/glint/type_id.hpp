// The identity of a type, computed at compile time.
//
// The qualified name comes from the compiler's function-signature text and
// the identity is a 128-bit hash of it, so the host and a plug-in built by the
// same compiler agree on both without relying on `typeid`, whose identity
// across shared objects depends on symbol visibility.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace glint {

namespace detail {

template <class T>
constexpr std::string_view signature_of() {
    return __PRETTY_FUNCTION__;
}

// Clang writes "... [T = ns::Name]", GCC "... [with T = ns::Name; ...]".
constexpr std::string_view type_name_from_signature(std::string_view sig) {
    constexpr std::string_view marker = "T = ";
    size_t start = sig.find(marker);
    if (start == std::string_view::npos) return sig;
    start += marker.size();
    size_t end = sig.find("; ", start);
    if (end == std::string_view::npos) end = sig.rfind(']');
    if (end == std::string_view::npos || end < start) end = sig.size();
    return sig.substr(start, end - start);
}

// FNV-1a over 128 bits: enough spread that two names never meet in practice.
constexpr unsigned __int128 fnv1a_128(std::string_view text) {
    constexpr unsigned __int128 prime =
        (static_cast<unsigned __int128>(0x0000000001000000ULL) << 64) | 0x000000000000013BULL;
    unsigned __int128 hash =
        (static_cast<unsigned __int128>(0x6C62272E07BB0142ULL) << 64) | 0x62B821756295C58DULL;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= prime;
    }
    return hash;
}

}  // namespace detail

struct TypeId {
    uint64_t high = 0;
    uint64_t low = 0;

    template <class T>
    static constexpr TypeId of() {
        unsigned __int128 h = detail::fnv1a_128(name_of<T>());
        return TypeId{static_cast<uint64_t>(h >> 64), static_cast<uint64_t>(h)};
    }

    // The fully qualified name, as the compiler spells it.
    template <class T>
    static constexpr std::string_view name_of() {
        return detail::type_name_from_signature(detail::signature_of<T>());
    }

    friend constexpr bool operator==(TypeId, TypeId) = default;
    friend constexpr auto operator<=>(TypeId, TypeId) = default;
};

static_assert(sizeof(TypeId) == 16);

// "TypeId(<32 hex digits>)".
std::string to_debug_string(TypeId id);

}  // namespace glint

template <>
struct std::hash<glint::TypeId> {
    size_t operator()(glint::TypeId id) const noexcept {
        return static_cast<size_t>(id.low ^ (id.high * 0x9E3779B97F4A7C15ULL));
    }
};
