#include "glint/arena.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include "base/log.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLINT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define GLINT_ASAN 1
#endif

#ifdef GLINT_ASAN
#include <sanitizer/asan_interface.h>
#define GLINT_POISON(addr, size) __asan_poison_memory_region((addr), (size))
#define GLINT_UNPOISON(addr, size) __asan_unpoison_memory_region((addr), (size))
#else
#define GLINT_POISON(addr, size) ((void)(addr), (void)(size))
#define GLINT_UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

namespace glint {

Chunk Chunk::make(size_t size) {
    if (size > static_cast<size_t>(std::numeric_limits<ptrdiff_t>::max())) {
        fatal("chunk size is larger than the largest signed machine word");
    }
    Chunk chunk;
    // Plain operator new: a failed allocation ends in its out-of-memory path.
    chunk.start = static_cast<std::byte*>(::operator new(size));
    chunk.end = chunk.start + size;
    chunk.offset = chunk.start;
    GLINT_POISON(chunk.start, size);
    return chunk;
}

Chunk::~Chunk() {
    if (!start) return;
    GLINT_UNPOISON(start, static_cast<size_t>(end - start));
    ::operator delete(start);
}

std::optional<std::byte*> Chunk::allocate(size_t size, size_t align) {
    if (align == 0 || (align & (align - 1)) != 0) fatal("alignment must be a power of two");
    uintptr_t at = reinterpret_cast<uintptr_t>(offset);
    uintptr_t aligned = (at + align - 1) & ~(uintptr_t{align} - 1);
    uintptr_t limit = reinterpret_cast<uintptr_t>(end);
    if (aligned < at || aligned > limit || size > limit - aligned) return std::nullopt;
    std::byte* result = start + (aligned - reinterpret_cast<uintptr_t>(start));
    offset = result + size;
    GLINT_UNPOISON(result, size);
    return result;
}

void Chunk::reset() {
    offset = start;
    GLINT_POISON(start, static_cast<size_t>(end - start));
}

Arena::Arena(size_t chunk_size) : chunk_size_(chunk_size) {
    if (chunk_size == 0) fatal("chunk size must be non-zero");
    chunks_.push_back(Chunk::make(chunk_size));
    valid_ = new ArenaValidity();
}

Arena::~Arena() {
    clear_chunks();
    chunks_.clear();
    if (--valid_->refs == 0) delete valid_;
}

void Arena::next_chunk() {
    ++current_chunk_index_;
    if (current_chunk_index_ < chunks_.size()) return;  // emptied by the last clear
    chunks_.push_back(Chunk::make(chunk_size_));
    BRISEL_LOG(base::log::Level::Trace, "glint::arena", "increased element arena capacity to {}kb",
               chunks_.size() * chunk_size_ / 1024);
}

std::byte* Arena::allocate_in_next_chunk(size_t size, size_t align) {
    next_chunk();
    std::optional<std::byte*> at = chunks_[current_chunk_index_].allocate(size, align);
    if (!at) {
        fatal("Arena chunk_size of " + std::to_string(chunk_size_) + " is too small to allocate " +
              std::to_string(size) + " bytes");
    }
    return *at;
}

void Arena::clear_chunks() {
    valid_->valid = false;
    if (--valid_->refs == 0) delete valid_;
    valid_ = new ArenaValidity();

    std::swap(elements_, destroying_);
    for (const Element& element : destroying_) element.destroy(element.value);
    destroying_.clear();

    for (size_t i = 0; i <= current_chunk_index_ && i < chunks_.size(); ++i) chunks_[i].reset();
    current_chunk_index_ = 0;
}

ElementArenaCell& element_arena_storage() {
    // Torn down with the thread: a clear, then the chunks are freed.
    thread_local ElementArenaCell storage;
    return storage;
}

void ArenaClearNeeded::clear() {
    auto arena = element_arena_storage().borrow_mut();
    if (!arena->has_value()) arena->emplace(kElementArenaChunkSize);
    (*arena)->clear_chunks();
}

}  // namespace glint
