// Replacements of the global operator new and delete that count live bytes.
// Each block carries its size in a header in front of it, so every form of
// delete, sized or not, takes off what its new added.
#include "test_support/alloc_watch.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};

constexpr size_t HEAD = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
static_assert(HEAD >= sizeof(size_t));

void counted(size_t n) {
    const size_t now = live_bytes.fetch_add(n, std::memory_order_relaxed) + n;
    size_t seen = peak_bytes.load(std::memory_order_relaxed);
    while (now > seen && !peak_bytes.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

// The block for `n` bytes at alignment `align`, its size stored just before
// the address handed out; nothing when memory ran out.
void* take(size_t n, size_t align) noexcept {
    align = align < HEAD ? HEAD : align;
    if (n > SIZE_MAX / 2 - align) return nullptr;
    const size_t body = (n + align - 1) / align * align;
    void* block =
        align == HEAD ? std::malloc(align + body) : std::aligned_alloc(align, align + body);
    if (!block) return nullptr;
    auto* user = static_cast<unsigned char*>(block) + align;
    *reinterpret_cast<size_t*>(user - sizeof(size_t)) = n;
    counted(n);
    return user;
}

void* take_or_throw(size_t n, size_t align) {
    for (;;) {
        if (void* p = take(n, align)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void give(void* p, size_t align) noexcept {
    if (!p) return;
    align = align < HEAD ? HEAD : align;
    auto* user = static_cast<unsigned char*>(p);
    live_bytes.fetch_sub(*reinterpret_cast<size_t*>(user - sizeof(size_t)),
                         std::memory_order_relaxed);
    std::free(user - align);
}

}  // namespace

namespace test_support {

PeakWatch::PeakWatch() : base_(live_bytes.load()) {
    peak_bytes.store(base_);
}

size_t PeakWatch::peak() const {
    const size_t p = peak_bytes.load();
    return p > base_ ? p - base_ : 0;
}

}  // namespace test_support

void* operator new(size_t n) {
    return take_or_throw(n, HEAD);
}
void* operator new[](size_t n) {
    return take_or_throw(n, HEAD);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return take(n, HEAD);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return take(n, HEAD);
}
void* operator new(size_t n, std::align_val_t a) {
    return take_or_throw(n, size_t(a));
}
void* operator new[](size_t n, std::align_val_t a) {
    return take_or_throw(n, size_t(a));
}
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return take(n, size_t(a));
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return take(n, size_t(a));
}

void operator delete(void* p) noexcept {
    give(p, HEAD);
}
void operator delete[](void* p) noexcept {
    give(p, HEAD);
}
void operator delete(void* p, size_t) noexcept {
    give(p, HEAD);
}
void operator delete[](void* p, size_t) noexcept {
    give(p, HEAD);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    give(p, HEAD);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    give(p, HEAD);
}
void operator delete(void* p, std::align_val_t a) noexcept {
    give(p, size_t(a));
}
void operator delete[](void* p, std::align_val_t a) noexcept {
    give(p, size_t(a));
}
void operator delete(void* p, size_t, std::align_val_t a) noexcept {
    give(p, size_t(a));
}
void operator delete[](void* p, size_t, std::align_val_t a) noexcept {
    give(p, size_t(a));
}
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    give(p, size_t(a));
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    give(p, size_t(a));
}
