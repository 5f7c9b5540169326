// The element arena: every element built while a frame is drawn lives here
// for exactly that frame.
//
// An allocation is a bounds test and a pointer bump on the current chunk;
// a clear runs every destructor in allocation order, invalidates every
// handle made since the last clear and rewinds the chunks for the next
// frame. Chunks are never given back before the arena itself goes.
//
// One arena per thread, made on first use with 1 MiB chunks and destroyed
// with the thread. Plug-ins allocate into the same per-thread arena with the
// same steps, through the operations marked exported here; the host's clear
// runs their destructors. The layouts below are therefore shared with every
// plug-in built against these headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "glint/borrow_cell.hpp"
#include "glint/export.hpp"
#include "glint/fatal.hpp"

// Under AddressSanitizer every chunk byte not handed out is poisoned, so
// allocation takes the out-of-line path that unpoisons what it hands out.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLINT_ARENA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(GLINT_ARENA_ASAN)
#define GLINT_ARENA_ASAN 1
#endif

namespace glint {

inline constexpr size_t kElementArenaChunkSize = 1024 * 1024;

// One block of memory, handed out front to back.
struct Chunk {
    std::byte* start = nullptr;
    std::byte* end = nullptr;
    std::byte* offset = nullptr;

    // A block of `size` bytes with alignment 1. Under AddressSanitizer the
    // whole block starts poisoned; each allocation unpoisons its bytes.
    GLINT_EXPORT static Chunk make(size_t size);
    Chunk() = default;
    Chunk(Chunk&& other) noexcept
        : start(std::exchange(other.start, nullptr)),
          end(std::exchange(other.end, nullptr)),
          offset(std::exchange(other.offset, nullptr)) {}
    Chunk& operator=(Chunk&&) = delete;
    Chunk(const Chunk&) = delete;
    GLINT_EXPORT ~Chunk();

    // Raises `offset` to the next multiple of `align` and takes `size` bytes
    // from there; when they do not fit, the chunk is left as it was.
    // `align` must be a power of two.
    GLINT_EXPORT std::optional<std::byte*> allocate(size_t size, size_t align);

    // `allocate` for an alignment known to be a power of two, inlined into
    // every allocation: the bounds test and the pointer bump. Null when the
    // bytes do not fit.
    std::byte* bump(size_t size, size_t align) {
#ifdef GLINT_ARENA_ASAN
        std::optional<std::byte*> at = allocate(size, align);
        return at ? *at : nullptr;
#else
        uintptr_t at = reinterpret_cast<uintptr_t>(offset);
        uintptr_t aligned = (at + align - 1) & ~(uintptr_t{align} - 1);
        uintptr_t limit = reinterpret_cast<uintptr_t>(end);
        if (aligned > limit || size > limit - aligned) [[unlikely]]
            return nullptr;
        offset = start + (aligned - reinterpret_cast<uintptr_t>(start)) + size;
        return offset - size;
#endif
    }

    // Rewinds the chunk; its bytes are poisoned again until reused.
    GLINT_EXPORT void reset();
};

// Whether the values allocated since one clear are still alive. Counted by
// the arena and its handles on one thread only, so the count is plain.
struct ArenaValidity {
    bool valid = true;
    size_t refs = 1;
};

// A counted reference to an `ArenaValidity`; the last one frees it.
class ValidityRef {
public:
    explicit ValidityRef(ArenaValidity* cell) : cell_(cell) { ++cell_->refs; }
    ValidityRef(const ValidityRef& other) : cell_(other.cell_) { ++cell_->refs; }
    ValidityRef(ValidityRef&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    ValidityRef& operator=(ValidityRef other) noexcept {
        std::swap(cell_, other.cell_);
        return *this;
    }
    ~ValidityRef() {
        if (cell_ && --cell_->refs == 0) delete cell_;
    }
    bool valid() const { return cell_->valid; }

private:
    ArenaValidity* cell_;
};

// The handle of one value in the arena. Dropping it never destroys the
// value; using it after the arena was cleared stops the program, in every
// build.
template <class T>
class ArenaRef {
public:
    ArenaRef(T* value, ValidityRef validity) : value_(value), validity_(std::move(validity)) {}

    T& operator*() const { return *get(); }
    T* operator->() const { return get(); }
    T* get() const {
        if (!validity_.valid()) {
            fatal("attempted to dereference an ArenaRef after its Arena was cleared");
        }
        return value_;
    }
    bool is_valid() const { return validity_.valid(); }

    // The same value seen as a base or an interface of it.
    template <class U>
    ArenaRef<U> cast() const {
        return ArenaRef<U>(static_cast<U*>(get()), validity_);
    }

private:
    T* value_;
    ValidityRef validity_;
};

class Arena {
public:
    struct Element {
        void* value;
        void (*destroy)(void*);
    };

    // `chunk_size` 0 stops the program.
    GLINT_EXPORT explicit Arena(size_t chunk_size);
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    // A clear, then every chunk is freed.
    GLINT_EXPORT ~Arena();

    // Moves `value` into this arena. Callers reach the thread's arena
    // through `arena_alloc`, which holds its borrow flag around this.
    template <class T>
    ArenaRef<std::decay_t<T>> alloc(T&& value);

    // Destroys everything allocated since the last clear, first allocated
    // first, and invalidates every handle made since then.
    GLINT_EXPORT void clear_chunks();

    // Moves allocation to the next chunk, appending one when there is none
    // left.
    GLINT_EXPORT void next_chunk();
    // The slow half of `alloc`, kept out of line: the next chunk, and the
    // stop when even an empty chunk is too small.
    GLINT_EXPORT std::byte* allocate_in_next_chunk(size_t size, size_t align);

    size_t chunk_size() const { return chunk_size_; }
    size_t chunk_count() const { return chunks_.size(); }
    size_t current_chunk_index() const { return current_chunk_index_; }
    size_t element_count() const { return elements_.size(); }
    const Chunk& chunk(size_t index) const { return chunks_[index]; }

private:
    std::vector<Chunk> chunks_;
    std::vector<Element> elements_;
    // Spare storage for the list being destroyed, so a clear allocates
    // nothing once the arena has grown to what a frame needs.
    std::vector<Element> destroying_;
    ArenaValidity* valid_;
    size_t chunk_size_;
    size_t current_chunk_index_ = 0;
};

// The calling thread's arena cell, empty until first use. Exported so that
// plug-ins reach the host's per-thread arena, not a copy of their own.
using ElementArenaCell = BorrowCell<std::optional<Arena>>;
GLINT_EXPORT ElementArenaCell& element_arena_storage();

// Moves `value` into the calling thread's arena. Allocating while the arena
// is borrowed (by a clear in progress, say) stops the program.
//
// The storage's address is kept per thread in each module that allocates, so
// an allocation costs no call into the library once the thread has one.
inline ElementArenaCell& element_arena_cell() {
    static thread_local ElementArenaCell* cached = nullptr;
    if (!cached) [[unlikely]]
        cached = &element_arena_storage();
    return *cached;
}

template <class T>
ArenaRef<std::decay_t<T>> arena_alloc(T&& value) {
    auto arena = element_arena_cell().borrow_mut();
    if (!arena->has_value()) arena->emplace(kElementArenaChunkSize);
    return (*arena)->alloc(std::forward<T>(value));
}

// What a window's draw answers: the thread's arena still holds that draw's
// elements, and must be cleared once the frame has been handed on.
class [[nodiscard]] ArenaClearNeeded {
public:
    GLINT_EXPORT void clear();
};

template <class T>
ArenaRef<std::decay_t<T>> Arena::alloc(T&& value) {
    using V = std::decay_t<T>;
    std::byte* at = chunks_[current_chunk_index_].bump(sizeof(V), alignof(V));
    if (!at) [[unlikely]]
        at = allocate_in_next_chunk(sizeof(V), alignof(V));
    V* placed = ::new (static_cast<void*>(at)) V(std::forward<T>(value));
    elements_.push_back(Element{placed, [](void* p) { static_cast<V*>(p)->~V(); }});
    return ArenaRef<V>(placed, ValidityRef(valid_));
}

}  // namespace glint
