// A pane's output store, addressed by absolute output offsets.
//
// The offset of a byte is the number of bytes the pane produced before it,
// counted from its first output and never reset while the pane lives (also
// across a keeper hand-off). The ring keeps the most recent `capacity` bytes,
// the offsets at which pushes began (so a replay reproduces the reads as they
// happened), and the last checkpoint a brain parked together with the offset
// it covers. A brain that restarts rebuilds the pane from checkpoint plus the
// output after it.
//
// The ring has no lock; it lives in the pane's core state and is touched only
// under that state's lock.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "base/result.hpp"

namespace brisel_mux::keeper::ring {

using base::Bytes;

inline constexpr uint64_t DEFAULT_CAPACITY = 2097152;  // 2 MiB
// A flood of tiny reads cannot grow the boundary list past this.
inline constexpr size_t MAX_BOUNDS = 16384;

// The ring copied out for a keeper hand-off, field for field as the hand-off
// record carries it.
struct RingParts {
    uint64_t ring_start = 0;
    Bytes ring;
    std::vector<uint64_t> bounds;
    uint64_t checkpoint_offset = 0;
    Bytes checkpoint;
    friend bool operator==(const RingParts&, const RingParts&) = default;
};

// Why a checkpoint was not parked.
struct ParkError {
    enum class Kind { Ahead, Older };
    Kind kind;
    uint64_t offset;  // the offset asked for
    uint64_t other;   // Ahead: the output's end; Older: the parked offset
    std::string message() const;
    friend bool operator==(const ParkError&, const ParkError&) = default;
};

// A piece of stored output and the offset of its first byte.
struct Chunk {
    uint64_t offset = 0;
    Bytes bytes;
    friend bool operator==(const Chunk&, const Chunk&) = default;
};

class Ring {
public:
    Ring() : Ring(DEFAULT_CAPACITY) {}
    // A capacity of 0 is taken as 1.
    static Ring with_capacity(uint64_t capacity) { return Ring(capacity); }

    // Appends output and gives the offset at which it began (the end before
    // the push). When the store overflows the oldest bytes go; a push longer
    // than the capacity keeps only its tail. A push of nothing changes
    // nothing.
    uint64_t push(std::span<const uint8_t> bytes);

    // How many more bytes may be pushed before a byte that no parked
    // checkpoint covers would be dropped.
    uint64_t room_without_loss() const;

    // Parks `blob` as the checkpoint that covers the output before `offset`.
    // An offset equal to the parked one replaces the blob. With `trim`, the
    // stored bytes before `offset` go too and their storage is given back.
    // Refused, with nothing changed, when `offset` is past the end (Ahead) or
    // below the parked offset (Older).
    base::Result<void, ParkError> park(uint64_t offset, Bytes blob, bool trim);

    // The stored output from `from` (clamped into [start, end]) to the end,
    // cut at push boundaries and into pieces of at most `max_chunk` bytes (0
    // is taken as 1). A `from` below `start` begins at `start`: the gap is
    // output that was lost.
    std::vector<Chunk> chunks_from(uint64_t from, size_t max_chunk) const;

    RingParts parts() const;
    // A ring rebuilt from parts, always with the default capacity: a longer
    // store keeps its last DEFAULT_CAPACITY bytes, bounds past the end or out
    // of order are skipped, and a checkpoint offset past the end is lowered
    // to the end.
    static Ring from_parts(RingParts parts);

    uint64_t start() const { return start_; }
    uint64_t end() const { return start_ + len_; }
    uint64_t capacity() const { return capacity_; }
    uint64_t parked_offset() const { return parked_offset_; }
    const Bytes& parked() const { return parked_; }
    const std::deque<uint64_t>& bounds() const { return bounds_; }
    // Bytes of storage held for the stored output (for tests and benchmarks).
    size_t storage() const { return buf_.size(); }

private:
    explicit Ring(uint64_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    void append(std::span<const uint8_t> bytes);
    void drop_front(uint64_t n);
    void clear();
    void grow_for(size_t total);
    void shrink_to_fit();
    void prune_bounds(uint64_t below);
    // Copies `n` stored bytes starting `skip` bytes after `start_` into `out`.
    void copy_out(uint64_t skip, size_t n, uint8_t* out) const;

    // The stored bytes live in `buf_` as a circular buffer: `len_` bytes from
    // `head_`, wrapping at the buffer's end. The buffer grows by doubling up
    // to the capacity, so an idle pane holds little.
    Bytes buf_;
    size_t head_ = 0;
    uint64_t len_ = 0;
    uint64_t start_ = 0;
    uint64_t capacity_;
    std::deque<uint64_t> bounds_;
    uint64_t parked_offset_ = 0;
    Bytes parked_;
};

}  // namespace brisel_mux::keeper::ring
