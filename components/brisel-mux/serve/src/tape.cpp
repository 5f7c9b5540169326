#include "brisel_mux/serve/tape.hpp"

#include <cassert>
#include <utility>
#include <vector>

namespace brisel_mux::serve::tape {

uint64_t TapeEntry::len() const {
    const Data* d = data();
    return d ? d->bytes.size() : 0;
}

PushResult Tape::push_data(uint64_t offset, uint64_t input_ack, uint8_t flags, base::Bytes bytes) {
    const uint64_t n = bytes.size();
    if (end_ < offset) return Gap{end_};
    if (offset + n <= end_) return Already{end_};
    const uint64_t overlap = end_ - offset;
    if (overlap != 0) {
        // Only the new part is kept, in a buffer of its exact size.
        base::Bytes fresh(bytes.begin() + static_cast<std::ptrdiff_t>(overlap), bytes.end());
        bytes = std::move(fresh);
    }
    bytes_ += n - overlap;
    const uint64_t at = end_;
    EntryRef entry =
        push_entry(at, Data{std::move(bytes), input_ack, static_cast<uint8_t>(flags & 1)});
    end_ = offset + n;
    while (bytes_ > limit_ && !entries_.empty()) pop_front();
    set_start();
    return Appended{std::move(entry)};
}

EntryRef Tape::push_mark(Mark mark) {
    Payload payload = std::visit([](auto m) -> Payload { return m; }, mark);
    EntryRef entry = push_entry(end_, std::move(payload));
    // A mark on an empty tape stands at the end, which is where start is.
    set_start();
    return entry;
}

EntryRef Tape::push_entry(uint64_t offset, Payload payload) {
    auto entry = std::make_shared<TapeEntry>(TapeEntry{std::move(payload), next_seq_, offset});
    ++next_seq_;
    entries_.push_back(entry);
    return entry;
}

uint64_t Tape::reset(uint64_t offset) {
    std::deque<EntryRef>().swap(entries_);
    first_seq_ = next_seq_;
    start_ = end_ = offset;
    bytes_ = 0;
    return next_seq_;
}

void Tape::pop_front() {
    bytes_ -= entries_.front()->len();
    entries_.pop_front();
    ++first_seq_;
}

void Tape::set_start() {
    start_ = entries_.empty() ? end_ : entries_.front()->offset;
}

uint64_t Tape::trim(uint64_t keep) {
    const uint64_t before = bytes_;
    while (!entries_.empty() && bytes_ - entries_.front()->len() >= keep) pop_front();

    std::vector<TapeEntry> groups;
    size_t i = 0;
    while (i < entries_.size()) {
        const TapeEntry& first = *entries_[i];
        const Data* d = first.data();
        if (!d) {
            groups.push_back(TapeEntry{first.payload, 0, first.offset});
            ++i;
            continue;
        }
        size_t j = i + 1;
        uint64_t total = d->bytes.size();
        while (j < entries_.size() && entries_[j]->data() &&
               entries_[j]->data()->input_ack == d->input_ack) {
            total += entries_[j]->len();
            ++j;
        }
        base::Bytes run;
        run.reserve(total);
        for (size_t k = i; k < j; ++k) {
            const base::Bytes& b = entries_[k]->data()->bytes;
            run.insert(run.end(), b.begin(), b.end());
        }
        const uint8_t flags = entries_[j - 1]->data()->flags;
        groups.push_back(TapeEntry{Data{std::move(run), d->input_ack, flags}, 0, first.offset});
        i = j;
    }

    // The last entry keeps `next_seq - 1`, so a reader at (`next_seq`, 0)
    // stays valid.
    first_seq_ = next_seq_ - groups.size();
    std::deque<EntryRef> merged;
    uint64_t seq = first_seq_;
    for (TapeEntry& g : groups) {
        g.seq = seq++;
        merged.push_back(std::make_shared<const TapeEntry>(std::move(g)));
    }
    entries_ = std::move(merged);
    set_start();
    return before - bytes_;
}

uint64_t Tape::offset_of(Position pos) const {
    if (pos.seq < first_seq_) return start_;
    if (pos.seq >= next_seq_) return end_;
    return entries_[pos.seq - first_seq_]->offset + pos.skip;
}

std::optional<Position> Tape::position_of(uint64_t offset) const {
    if (offset < start_ || offset > end_) return std::nullopt;
    for (const EntryRef& e : entries_) {
        bool holds = false;
        if (const Data* d = e->data()) {
            holds = offset < e->offset + d->bytes.size();
        } else if (std::holds_alternative<ResizeMark>(e->payload)) {
            holds = offset <= e->offset;
        } else {
            holds = offset < e->offset;
        }
        if (holds) return Position{e->seq, offset > e->offset ? offset - e->offset : 0};
    }
    return Position{next_seq_, 0};
}

EntryRef Tape::at(uint64_t seq) const {
    if (seq < first_seq_ || seq >= next_seq_) return nullptr;
    return entries_[seq - first_seq_];
}

}  // namespace brisel_mux::serve::tape
