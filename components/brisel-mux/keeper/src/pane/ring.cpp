#include "brisel_mux/keeper/pane/ring.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

#include <fmt/format.h>

namespace brisel_mux::keeper::ring {

std::string ParkError::message() const {
    if (kind == Kind::Ahead) {
        return fmt::format("a checkpoint at {} is past the output's end at {}", offset, other);
    }
    return fmt::format("a checkpoint at {} is older than the one parked at {}", offset, other);
}

uint64_t Ring::push(std::span<const uint8_t> bytes) {
    const uint64_t began = end();
    const uint64_t n = bytes.size();
    if (n == 0) return began;
    if (n > capacity_) {
        clear();
        start_ = began + (n - capacity_);
        append(bytes.subspan(static_cast<size_t>(n - capacity_)));
    } else {
        // Dropping before appending gives the same store as appending and then
        // dropping, without ever holding more than the capacity.
        if (len_ + n > capacity_) drop_front(len_ + n - capacity_);
        append(bytes);
    }
    const uint64_t bound = std::max(began, start_);
    // Parts from a predecessor may end with a bound at the end itself; a push
    // there must not repeat it.
    if (bounds_.empty() || bounds_.back() < bound) bounds_.push_back(bound);
    prune_bounds(start_);
    return began;
}

uint64_t Ring::room_without_loss() const {
    const uint64_t covered = std::max(parked_offset_, start_);
    const uint64_t uncovered = end() > covered ? end() - covered : 0;
    return uncovered >= capacity_ ? 0 : capacity_ - uncovered;
}

base::Result<void, ParkError> Ring::park(uint64_t offset, Bytes blob, bool trim) {
    if (offset > end()) return base::fail_with(ParkError{ParkError::Kind::Ahead, offset, end()});
    if (offset < parked_offset_) {
        return base::fail_with(ParkError{ParkError::Kind::Older, offset, parked_offset_});
    }
    parked_offset_ = offset;
    parked_ = std::move(blob);
    if (trim && start_ < offset) {
        drop_front(offset - start_);
        prune_bounds(offset);
        shrink_to_fit();
    }
    return {};
}

std::vector<Chunk> Ring::chunks_from(uint64_t from, size_t max_chunk) const {
    if (max_chunk == 0) max_chunk = 1;
    from = std::clamp(from, start_, end());
    std::vector<Chunk> out;
    uint64_t pos = from;
    auto next_bound = std::upper_bound(bounds_.begin(), bounds_.end(), from);
    while (pos < end()) {
        uint64_t cut = end();
        if (next_bound != bounds_.end() && *next_bound < end()) cut = *next_bound++;
        while (pos < cut) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(max_chunk, cut - pos));
            Chunk c{pos, Bytes(n)};
            copy_out(pos - start_, n, c.bytes.data());
            out.push_back(std::move(c));
            pos += n;
        }
    }
    return out;
}

RingParts Ring::parts() const {
    RingParts p;
    p.ring_start = start_;
    p.ring.resize(static_cast<size_t>(len_));
    copy_out(0, static_cast<size_t>(len_), p.ring.data());
    p.bounds.assign(bounds_.begin(), bounds_.end());
    p.checkpoint_offset = parked_offset_;
    p.checkpoint = parked_;
    return p;
}

Ring Ring::from_parts(RingParts parts) {
    Ring r;
    std::span<const uint8_t> kept(parts.ring);
    uint64_t dropped = 0;
    if (kept.size() > DEFAULT_CAPACITY) {
        dropped = kept.size() - DEFAULT_CAPACITY;
        kept = kept.subspan(static_cast<size_t>(dropped));
    }
    r.start_ = parts.ring_start + dropped;
    r.append(kept);
    const uint64_t end = r.end();
    for (uint64_t b : parts.bounds) {
        if (b > end || (!r.bounds_.empty() && b <= r.bounds_.back())) continue;
        r.bounds_.push_back(b);
    }
    r.prune_bounds(r.start_);
    r.parked_offset_ = std::min(parts.checkpoint_offset, end);
    r.parked_ = std::move(parts.checkpoint);
    return r;
}

void Ring::append(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    grow_for(static_cast<size_t>(len_) + bytes.size());
    const size_t size = buf_.size();
    const size_t tail = (head_ + static_cast<size_t>(len_)) % size;
    const size_t first = std::min(bytes.size(), size - tail);
    std::memcpy(buf_.data() + tail, bytes.data(), first);
    std::memcpy(buf_.data(), bytes.data() + first, bytes.size() - first);
    len_ += bytes.size();
}

void Ring::drop_front(uint64_t n) {
    assert(n <= len_);
    len_ -= n;
    start_ += n;
    head_ = len_ == 0 ? 0 : (head_ + static_cast<size_t>(n)) % buf_.size();
}

void Ring::clear() {
    drop_front(len_);
}

void Ring::grow_for(size_t total) {
    assert(total <= capacity_);
    if (total <= buf_.size()) return;
    const uint64_t doubled = std::max<uint64_t>(uint64_t(buf_.size()) * 2, 4096);
    const size_t size =
        static_cast<size_t>(std::min(capacity_, std::max<uint64_t>(doubled, total)));
    Bytes next(size);
    copy_out(0, static_cast<size_t>(len_), next.data());
    buf_ = std::move(next);
    head_ = 0;
}

void Ring::shrink_to_fit() {
    Bytes next(static_cast<size_t>(len_));
    copy_out(0, next.size(), next.data());
    buf_ = std::move(next);
    head_ = 0;
    bounds_.shrink_to_fit();
}

void Ring::prune_bounds(uint64_t below) {
    while (bounds_.size() >= 2 && bounds_[1] <= below) bounds_.pop_front();
    while (bounds_.size() > MAX_BOUNDS) bounds_.pop_front();
}

void Ring::copy_out(uint64_t skip, size_t n, uint8_t* out) const {
    if (n == 0) return;
    assert(skip + n <= len_);
    const size_t size = buf_.size();
    const size_t from = (head_ + static_cast<size_t>(skip)) % size;
    const size_t first = std::min(n, size - from);
    std::memcpy(out, buf_.data() + from, first);
    std::memcpy(out + first, buf_.data(), n - first);
}

}  // namespace brisel_mux::keeper::ring
