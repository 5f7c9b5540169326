#include "brisel_mux/serve/sub.hpp"

#include <algorithm>

namespace brisel_mux::serve::sub {

namespace mw = mux_proto::mw;
using base::Bytes;

namespace {

// Whether a watcher that wants to start at `offset` begins with `e`: a data
// entry that covers the offset, or a mark at or after it.
bool holds(const tape::TapeEntry& e, uint64_t offset) {
    if (e.data() != nullptr) return e.offset <= offset && offset < e.offset + e.len();
    return e.offset >= offset;
}

}  // namespace

bool Sub::pick_up_seeded(const tape::Tape& tape) {
    if (state != State::Waiting) return false;
    if (tape.end() < wait_offset) return false;  // more output first
    if (wait_offset < tape.start()) {
        state = State::NeedsSnapshot;
        return true;
    }
    pos = Position{tape.next_seq(), 0};
    for (uint64_t seq = tape.first_seq(); seq < tape.next_seq(); ++seq) {
        tape::EntryRef e = tape.at(seq);
        if (holds(*e, wait_offset)) {
            pos = Position{seq, wait_offset > e->offset ? wait_offset - e->offset : 0};
            break;
        }
    }
    state = State::Streaming;
    return false;
}

bool Sub::lag(const tape::Tape& tape) {
    ++lags;
    out->push(stream, mw::rec::Lagged{tape.end()});
    const bool open = in_flight < WINDOW;
    state = open ? State::NeedsSnapshot : State::Lagged;
    return open;
}

bool Sub::pump(const tape::Tape& tape, const std::optional<PaneExit>& exit) {
    switch (state) {
        case State::Lagged:
            if (in_flight < WINDOW) {
                state = State::NeedsSnapshot;
                return true;
            }
            return false;
        case State::NeedsSnapshot:
        case State::Paused:
        case State::Waiting:
            return false;
        case State::Streaming:
            break;
    }

    if (pos.seq < tape.first_seq()) return lag(tape);  // its entry was trimmed away
    while (pos.seq < tape.next_seq()) {
        tape::EntryRef e = tape.at(pos.seq);
        const uint64_t here = e->offset + pos.skip;
        if (tape.end() > here && tape.end() - here > LAG_LIMIT) return lag(tape);
        // Marks cost no credit.
        if (const auto* r = std::get_if<tape::ResizeMark>(&e->payload)) {
            out->push(stream, mw::rec::Resized{r->value, r->cols, r->rows, e->offset});
            pos = Position{pos.seq + 1, 0};
            continue;
        }
        if (const auto* c = std::get_if<tape::ChecksumMark>(&e->payload)) {
            out->push(stream, mw::rec::Checksum{e->offset, c->hash});
            pos = Position{pos.seq + 1, 0};
            continue;
        }
        const tape::Data& d = *e->data();
        if (in_flight >= WINDOW) return false;  // the client's CREDIT pumps again
        const uint64_t length = d.bytes.size();
        const uint64_t left = length - std::min(pos.skip, length);
        const uint64_t n = std::min({left, WINDOW - in_flight, uint64_t{mw::MAX_CHUNK}});
        const bool ends_entry = n == left;
        const auto from = d.bytes.begin() + static_cast<ptrdiff_t>(length - left);
        out->push(stream, mw::rec::Data{here, d.input_ack,
                                        ends_entry ? uint8_t(d.flags & mw::data_flags::WRITE_DONE)
                                                   : uint8_t{0},
                                        Bytes(from, from + static_cast<ptrdiff_t>(n))});
        in_flight += n;
        sent += n;
        pos = ends_entry ? Position{pos.seq + 1, 0} : Position{pos.seq, pos.skip + n};
    }

    // The client has everything the tape holds.
    if (pos.seq < tape.next_seq() && tape.end() - tape.start() > LAG_LIMIT) return lag(tape);
    if (exit && !exit_sent && tape.offset_of(pos) >= exit->offset) {
        exit_sent = true;
        out->push(stream, mw::rec::Exit{exit->offset, exit->code, exit->how});
    }
    return false;
}

}  // namespace brisel_mux::serve::sub
