// Move-only callables with small-buffer storage.
//
// Callbacks are registered, queued and handed between sets constantly; one
// that captures a couple of handles or pointers (up to three words) is kept
// inline and costs no allocation. Unlike std::function they may own
// move-only captures such as handles, tasks and subscriptions.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "glint/fatal.hpp"

namespace glint {

template <class Signature>
class Callback;

template <class R, class... Args>
class Callback<R(Args...)> {
public:
    static constexpr size_t kInlineSize = 3 * sizeof(void*);

    Callback() noexcept = default;
    Callback(std::nullptr_t) noexcept {}

    template <class F, class D = std::decay_t<F>,
              class = std::enable_if_t<!std::is_same_v<D, Callback> &&
                                       std::is_invocable_r_v<R, D&, Args...>>>
    Callback(F&& f) {  // NOLINT(google-explicit-constructor): callables convert
        if constexpr (fits_inline<D>()) {
            ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
            ops_ = &inline_ops<D>;
        } else {
            heap() = new D(std::forward<F>(f));
            ops_ = &heap_ops<D>;
        }
    }

    Callback(Callback&& other) noexcept { take(other); }
    Callback& operator=(Callback&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;
    ~Callback() { reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }

    R operator()(Args... args) {
        if (!ops_) fatal("called an empty callback");
        return ops_->invoke(storage_, std::forward<Args>(args)...);
    }

    void reset() noexcept {
        if (ops_) {
            const Ops* ops = std::exchange(ops_, nullptr);
            ops->destroy(storage_);
        }
    }

private:
    struct Ops {
        R (*invoke)(void* storage, Args&&... args);
        void (*move)(void* from, void* to) noexcept;
        void (*destroy)(void* storage) noexcept;
    };

    template <class D>
    static constexpr bool fits_inline() {
        return sizeof(D) <= kInlineSize && alignof(D) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible_v<D>;
    }

    template <class D>
    static constexpr Ops inline_ops = {
        [](void* s, Args&&... args) -> R {
            return std::invoke(*std::launder(static_cast<D*>(s)), std::forward<Args>(args)...);
        },
        [](void* from, void* to) noexcept {
            D* src = std::launder(static_cast<D*>(from));
            ::new (to) D(std::move(*src));
            src->~D();
        },
        [](void* s) noexcept { std::launder(static_cast<D*>(s))->~D(); },
    };

    template <class D>
    static constexpr Ops heap_ops = {
        [](void* s, Args&&... args) -> R {
            return std::invoke(**static_cast<D**>(s), std::forward<Args>(args)...);
        },
        [](void* from, void* to) noexcept { *static_cast<D**>(to) = *static_cast<D**>(from); },
        [](void* s) noexcept { delete *static_cast<D**>(s); },
    };

    void*& heap() { return *reinterpret_cast<void**>(storage_); }

    void take(Callback& other) noexcept {
        if (other.ops_) {
            other.ops_->move(other.storage_, storage_);
            ops_ = std::exchange(other.ops_, nullptr);
        }
    }

    alignas(std::max_align_t) std::byte storage_[kInlineSize];
    const Ops* ops_ = nullptr;
};

}  // namespace glint
