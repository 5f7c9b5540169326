#include "brisel_vt/shadow.hpp"

#include <algorithm>
#include <cstring>

#include "base/utf8.hpp"

namespace brisel_vt::shadow {
namespace {

constexpr uint8_t ESC = 0x1B, BEL = 0x07, CAN = 0x18, SUB = 0x1A, ST_C1 = 0x9C;
constexpr char32_t REPLACEMENT = 0xFFFD;

bool in(uint8_t b, uint8_t lo, uint8_t hi) {
    return b >= lo && b <= hi;
}

}  // namespace

std::span<const uint8_t> Mirror::tail() const {
    if (state_ != State::Ground) return bytes_;
    return {utf8_.data(), utf8_len_};
}

void Mirror::scan(std::span<const uint8_t> chunk, Sink& sink) {
    size_t i = utf8_len_ ? complete_held(chunk, sink) : 0;
    while (i < chunk.size()) {
        if (state_ == State::Ground) {
            i = scan_text(chunk, i, sink);
        } else {
            step(chunk[i], i + 1, sink);
            ++i;
        }
    }
}

// Finishes a character whose first bytes ended the previous chunk. Answers
// how many bytes of `chunk` it used.
size_t Mirror::complete_held(std::span<const uint8_t> chunk, Sink& sink) {
    size_t i = 0;
    while (i < chunk.size()) {
        utf8_[utf8_len_++] = chunk[i++];
        const auto d = base::utf8::decode({utf8_.data(), utf8_len_});
        if (d.kind == base::utf8::Step::Kind::Incomplete) continue;
        if (d.kind == base::utf8::Step::Kind::Char) {
            print_char(d.ch, i, sink);
        } else {
            // The byte that broke the character belongs to what follows.
            i -= utf8_len_ - d.len;
            preceding_ = REPLACEMENT;
            sink.reset_request();
        }
        utf8_len_ = 0;
        return i;
    }
    return i;
}

// Walks ground-state text from `from` up to the next ESC (which it opens)
// or the end of the chunk. Answers the index to go on from.
size_t Mirror::scan_text(std::span<const uint8_t> chunk, size_t from, Sink& sink) {
    const void* esc_at = std::memchr(chunk.data() + from, ESC, chunk.size() - from);
    const size_t end = esc_at
                           ? static_cast<size_t>(static_cast<const uint8_t*>(esc_at) - chunk.data())
                           : chunk.size();
    if (track_text_) {
        const auto run = chunk.subspan(0, end);
        size_t i = from;
        while (i < end) {
            const uint8_t b = run[i];
            if (b < 0x80 && !sink.request_active()) {
                // Plain ASCII outside a request only moves the last character.
                size_t j = i;
                while (j < end && run[j] < 0x80) ++j;
                for (size_t k = j; k > i; --k) {
                    if (run[k - 1] >= 0x20) {
                        preceding_ = run[k - 1];
                        break;
                    }
                }
                i = j;
                continue;
            }
            if (b < 0x80) {
                print_char(b, i + 1, sink);
                ++i;
                continue;
            }
            const auto d = base::utf8::decode(run.subspan(i));
            if (d.kind == base::utf8::Step::Kind::Char) {
                print_char(d.ch, i + d.len, sink);
            } else if (d.kind == base::utf8::Step::Kind::Incomplete && end == chunk.size()) {
                std::copy_n(run.begin() + static_cast<ptrdiff_t>(i), d.len, utf8_.begin());
                utf8_len_ = d.len;
            } else if (d.len == 1 && in(b, 0x80, 0x9F)) {
                // A lone C1 byte still steers a capability request.
                sink.execute_c1(b, i + 1);
            } else {
                preceding_ = REPLACEMENT;
                sink.reset_request();
            }
            i += d.len;
        }
    }
    if (end == chunk.size()) return end;
    begin(sink);
    return end + 1;
}

void Mirror::print_char(char32_t c, size_t pos, Sink& sink) {
    if (c < 0x20) return;
    if (c >= 0x80 && c <= 0x9F) {
        sink.execute_c1(c, pos);
        return;
    }
    preceding_ = c;
    // Printed text matters to the sink only inside a capability request.
    if (sink.request_active()) sink.print(c);
}

void Mirror::keep(uint8_t b, bool mark) {
    if (overflowed_) return;
    const size_t before = bytes_.size();
    bytes_.push_back(b);
    if (mark) {
        kept_ = bytes_.size();
        if (before >= MAX_KEPT) overflowed_ = true;
    } else if (bytes_.size() > MAX_KEPT) {
        if (kept_ <= bytes_.size()) bytes_.resize(kept_);
        overflowed_ = true;
    }
}

void Mirror::begin(Sink& sink) {
    state_ = State::Escape;
    intermediate_count_ = 0;
    ignore_ = false;
    skip_pending_ = false;
    param_ = 0;
    param_count_ = 0;
    param_slots_ = 0;
    bytes_.assign(1, ESC);
    kept_ = 1;
    overflowed_ = false;
    sink.escape_start();
}

void Mirror::ground() {
    bytes_.clear();
    overflowed_ = false;
    state_ = State::Ground;
}

void Mirror::close_value(bool colon) {
    if (param_slots_ == MAX_PARAMS) {
        ignore_ = true;
    } else {
        if (param_count_ < MAX_PARAMS && !skip_pending_) params_[param_count_++] = param_;
        ++param_slots_;
    }
    param_ = 0;
    skip_pending_ = colon;
}

void Mirror::digit(uint8_t b) {
    if (param_slots_ == MAX_PARAMS) {
        ignore_ = true;
        return;
    }
    param_ = static_cast<uint16_t>(std::min<uint32_t>(param_ * 10u + (b - '0'), 65535u));
}

void Mirror::intermediate(uint8_t b) {
    if (intermediate_count_ < MAX_INTERMEDIATES) {
        intermediates_[intermediate_count_] = b;
    } else {
        ignore_ = true;
    }
    ++intermediate_count_;
}

void Mirror::csi_dispatch(uint8_t final, size_t pos, Sink& sink) {
    close_value(false);
    if (!ignore_) {
        sink.csi_dispatch({intermediates_.data(), std::min(intermediate_count_, MAX_INTERMEDIATES)},
                          {params_.data(), param_count_}, final, pos);
    }
    ground();
}

void Mirror::dcs_hook(uint8_t final, Sink& sink) {
    close_value(false);
    keep(final, true);
    if (ignore_) {
        state_ = State::DcsIgnore;
        return;
    }
    sink.dcs_hook({intermediates_.data(), std::min(intermediate_count_, MAX_INTERMEDIATES)},
                  {params_.data(), param_count_}, final);
    state_ = State::DcsPassthrough;
}

// The final byte of a CSI sequence dispatches it; that of a DCS opens its data.
void Mirror::final_byte(bool csi, uint8_t b, size_t pos, Sink& sink) {
    if (csi) {
        csi_dispatch(b, pos, sink);
    } else {
        dcs_hook(b, sink);
    }
}

// A byte of a CSI or DCS parameter part. Private markers open the sequence
// only at its start; later they make it unusable.
void Mirror::param_byte(uint8_t b, State ignore_state, bool mark_ignore) {
    const bool entry = state_ == State::CsiEntry || state_ == State::DcsEntry;
    const State param_state = ignore_state == State::CsiIgnore ? State::CsiParam : State::DcsParam;
    if (in(b, '0', '9')) {
        digit(b);
    } else if (b == ';' || b == ':') {
        close_value(b == ':');
    } else if (entry) {
        intermediate(b);  // a private marker, 0x3C..0x3F
    } else {
        keep(b, mark_ignore);
        state_ = ignore_state;
        return;
    }
    keep(b, false);
    state_ = param_state;
}

void Mirror::step(uint8_t b, size_t pos, Sink& sink) {
    if (b == CAN || b == SUB || b == ESC) {
        if (state_ == State::Escape && b == ESC) return;
        if (state_ == State::OscString) sink.osc_end(pos);
        if (state_ == State::DcsPassthrough) sink.dcs_unhook(b, pos);
        if (b == ESC) {
            begin(sink);
        } else {
            ground();
        }
        return;
    }
    switch (state_) {
        case State::Ground:
            break;
        case State::Escape:
            if (in(b, 0x20, 0x2F)) {
                intermediate(b);
                keep(b, false);
                state_ = State::EscapeIntermediate;
            } else if (b == '[' || b == 'P') {
                keep(b, true);
                intermediate_count_ = 0;
                param_count_ = param_slots_ = 0;
                state_ = b == '[' ? State::CsiEntry : State::DcsEntry;
            } else if (b == ']') {
                keep(b, true);
                state_ = State::OscString;
                sink.osc_start();
            } else if (b == 'X' || b == '^' || b == '_') {
                keep(b, true);
                state_ = State::SosPmApc;
            } else if (in(b, 0x30, 0x7E)) {
                if (!ignore_) sink.esc_dispatch({intermediates_.data(), 0}, b, pos);
                ground();
            }
            break;
        case State::EscapeIntermediate:
            if (in(b, 0x20, 0x2F)) {
                intermediate(b);
                keep(b, false);
            } else if (in(b, 0x30, 0x7E)) {
                if (!ignore_) {
                    sink.esc_dispatch(
                        {intermediates_.data(), std::min(intermediate_count_, MAX_INTERMEDIATES)},
                        b, pos);
                }
                ground();
            }
            break;
        case State::CsiEntry:
        case State::CsiParam:
        case State::DcsEntry:
        case State::DcsParam: {
            const bool csi = state_ == State::CsiEntry || state_ == State::CsiParam;
            if (in(b, 0x30, 0x3F)) {
                param_byte(b, csi ? State::CsiIgnore : State::DcsIgnore, !csi);
            } else if (in(b, 0x20, 0x2F)) {
                intermediate(b);
                keep(b, false);
                state_ = csi ? State::CsiIntermediate : State::DcsIntermediate;
            } else if (in(b, 0x40, 0x7E)) {
                final_byte(csi, b, pos, sink);
            }
            break;
        }
        case State::CsiIntermediate:
        case State::DcsIntermediate: {
            const bool csi = state_ == State::CsiIntermediate;
            if (in(b, 0x20, 0x2F)) {
                intermediate(b);
                keep(b, false);
            } else if (in(b, 0x30, 0x3F)) {
                keep(b, !csi);
                state_ = csi ? State::CsiIgnore : State::DcsIgnore;
            } else if (in(b, 0x40, 0x7E)) {
                final_byte(csi, b, pos, sink);
            }
            break;
        }
        case State::CsiIgnore:
            if (in(b, 0x40, 0x7E)) ground();
            break;
        case State::DcsPassthrough:
            if (b <= 0x17 || b == 0x19 || in(b, 0x1C, 0x7E)) {
                keep(b, false);
                sink.dcs_put(b);
            } else if (b == ST_C1) {
                sink.dcs_unhook(b, pos);
                ground();
            }
            break;
        case State::DcsIgnore:
        case State::SosPmApc:
            break;
        case State::OscString:
            if (b >= 0x20) {
                keep(b, false);
                sink.osc_put(b);
            } else if (b == BEL) {
                sink.osc_end(pos);
                ground();
            }
            break;
    }
}

}  // namespace brisel_vt::shadow
