// A pane's tape: the ordered, bounded log of its recent output.
//
// Every output byte has a stream offset, the keeper's count of the pane's
// output since its stream began. The tape keeps the newest stretch of that
// stream as a queue of shared, immutable entries: data (bytes the program
// wrote), resize marks (where the terminal changed size) and checksum marks
// (where the terminal actor vouched for a screen checksum). Entries carry
// consecutive sequence numbers; a reader's place is a `Position` (the entry
// to read next and how many of its bytes it has already taken).
//
// Watchers replay entries from their position, the actor is handed every
// new entry through the pane's mailbox, and both may keep an entry after it
// has left the tape: entries are reference-counted and never change.
//
// The tape has no lock of its own: every call is made with the owning
// pane's wire lock held.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <variant>

#include "base/io.hpp"

namespace brisel_mux::serve::tape {

// The most data bytes a pane's tape keeps after an append.
inline constexpr uint64_t DEFAULT_LIMIT = 2'097'152;

struct Data {
    base::Bytes bytes;
    uint64_t input_ack = 0;  // the keeper's acknowledgement carried with these bytes
    uint8_t flags = 0;       // only bit 0 is kept
};

// The payload of a RESIZED record: a 32-bit value, then columns and rows.
struct ResizeMark {
    uint32_t value = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
    friend bool operator==(const ResizeMark&, const ResizeMark&) = default;
};

struct ChecksumMark {
    uint64_t hash = 0;
    friend bool operator==(const ChecksumMark&, const ChecksumMark&) = default;
};

using Mark = std::variant<ResizeMark, ChecksumMark>;
using Payload = std::variant<Data, ResizeMark, ChecksumMark>;

struct TapeEntry {
    Payload payload;
    uint64_t seq = 0;
    uint64_t offset = 0;  // where the entry stands in the stream

    const Data* data() const { return std::get_if<Data>(&payload); }
    // Bytes covered: a data entry's length, 0 for a mark.
    uint64_t len() const;
};

using EntryRef = std::shared_ptr<const TapeEntry>;

struct Position {
    uint64_t seq = 0;
    uint64_t skip = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// The outcome of `Tape::push_data`.
struct Appended {
    EntryRef entry;
};
struct Already {  // every byte lies before the tape's end
    uint64_t end = 0;
};
struct Gap {  // the output starts after the tape's end
    uint64_t end = 0;
};
using PushResult = std::variant<Appended, Already, Gap>;

class Tape {
public:
    Tape() : Tape(DEFAULT_LIMIT) {}
    explicit Tape(uint64_t limit) : limit_(limit == 0 ? 1 : limit) {}

    // Appends output the keeper reported at `offset`. Bytes already held are
    // cut off the front (copied once); output that starts exactly at the end
    // is moved in whole. After the append old entries are evicted until at
    // most `limit` bytes stay, which may evict the new entry itself: the
    // caller still receives it. On Already and Gap nothing changes.
    PushResult push_data(uint64_t offset, uint64_t input_ack, uint8_t flags, base::Bytes bytes);

    // Appends a mark at the end; it covers no bytes.
    EntryRef push_mark(Mark mark);

    // The common append: numbers the entry and puts it at the back. No
    // eviction and no change to `end` or `bytes`.
    EntryRef push_entry(uint64_t offset, Payload payload);

    // Drops every entry and starts the stream again at `offset`; the
    // numbering carries on. Returns `next_seq`.
    uint64_t reset(uint64_t offset);

    // Evicts old entries while at least `keep` bytes would stay, then merges
    // what is left (runs of data with one input_ack become one entry) and
    // renumbers it so the last entry keeps `next_seq - 1`. Only sound while
    // every reader is at (`next_seq`, 0). Returns the data bytes released.
    uint64_t trim(uint64_t keep);

    // The stream offset of a position: start when it was evicted, end when
    // it is at or past `next_seq`.
    uint64_t offset_of(Position pos) const;

    // Where a reader that wants to start at `offset` begins; none when the
    // offset is outside [start, end]. A reader starting exactly at a resize
    // mark gets the resize; one starting exactly at a checksum mark does not
    // get the checksum.
    std::optional<Position> position_of(uint64_t offset) const;

    // The held entry with that sequence number, if any.
    EntryRef at(uint64_t seq) const;

    uint64_t first_seq() const { return first_seq_; }
    uint64_t next_seq() const { return next_seq_; }
    uint64_t start() const { return start_; }
    uint64_t end() const { return end_; }
    uint64_t bytes() const { return bytes_; }
    uint64_t limit() const { return limit_; }
    size_t entries() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    void pop_front();
    void set_start();

    std::deque<EntryRef> entries_;
    uint64_t first_seq_ = 0;
    uint64_t next_seq_ = 0;
    uint64_t start_ = 0;
    uint64_t end_ = 0;
    uint64_t bytes_ = 0;
    uint64_t limit_;
};

}  // namespace brisel_mux::serve::tape
