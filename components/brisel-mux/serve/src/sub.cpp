#include "brisel_mux/serve/sub.hpp"

#include <algorithm>

namespace brisel_mux::serve::sub {

namespace mw = mux_proto::mw;
using base::Bytes;

uint64_t TapeView::offset_of(Position pos) const {
    if (pos.seq < first_seq()) return start();
    if (pos.seq >= next_seq()) return end();
    return at(pos.seq).offset + pos.skip;
}

bool Sub::pick_up_seeded(const TapeView& tape) {
    if (state != State::Waiting) return false;
    if (tape.end() < wait_offset) return false;  // more output first
    if (wait_offset < tape.start()) {
        state = State::NeedsSnapshot;
        return true;
    }
    pos = Position{tape.next_seq(), 0};
    for (uint64_t seq = tape.first_seq(); seq < tape.next_seq(); ++seq) {
        EntryView e = tape.at(seq);
        bool holds = e.kind == EntryView::Kind::Data
                         ? e.offset <= wait_offset && wait_offset < e.offset + e.length()
                         : e.offset >= wait_offset;
        if (holds) {
            pos = Position{seq, wait_offset > e.offset ? wait_offset - e.offset : 0};
            break;
        }
    }
    state = State::Streaming;
    return false;
}

bool Sub::lag(const TapeView& tape) {
    ++lags;
    out->push(stream, mw::rec::Lagged{tape.end()});
    const bool open = in_flight < WINDOW;
    state = open ? State::NeedsSnapshot : State::Lagged;
    return open;
}

bool Sub::pump(const TapeView& tape, const std::optional<PaneExit>& exit) {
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
        EntryView e = tape.at(pos.seq);
        const uint64_t here = e.offset + pos.skip;
        if (tape.end() > here && tape.end() - here > LAG_LIMIT) return lag(tape);
        switch (e.kind) {
            case EntryView::Kind::Resize:
                // Marks cost no credit.
                out->push(stream, mw::rec::Resized{e.gen, e.cols, e.rows, e.offset});
                pos = Position{pos.seq + 1, 0};
                continue;
            case EntryView::Kind::Checksum:
                out->push(stream, mw::rec::Checksum{e.offset, e.checksum});
                pos = Position{pos.seq + 1, 0};
                continue;
            case EntryView::Kind::Data:
                break;
        }
        if (in_flight >= WINDOW) return false;  // the client's CREDIT pumps again
        const uint64_t left = e.length() - std::min<uint64_t>(pos.skip, e.length());
        const uint64_t n = std::min({left, WINDOW - in_flight, uint64_t{mw::MAX_CHUNK}});
        const bool ends_entry = n == left;
        auto chunk = e.bytes.subspan(pos.skip, n);
        out->push(stream, mw::rec::Data{here, e.input_ack,
                                        ends_entry ? uint8_t(e.flags & mw::data_flags::WRITE_DONE)
                                                   : uint8_t{0},
                                        Bytes(chunk.begin(), chunk.end())});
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
