#include "brisel_vt/shadow.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/utf8.hpp"

namespace brisel_vt::shadow {
namespace {

constexpr uint8_t ESC = 0x1B, BEL = 0x07, CAN = 0x18, SUB = 0x1A, ST_C1 = 0x9C;
constexpr char32_t REPLACEMENT = 0xFFFD;

bool in(uint8_t b, uint8_t lo, uint8_t hi) {
    return b >= lo && b <= hi;
}

// Where the text from `i` stops being ASCII other than ESC, at most `n`.
// Eight bytes at a time: a byte's high bit in `flags` is set when the byte
// is above 0x7F, or when it is ESC (the XOR leaves a zero byte, which the
// subtraction borrows through). Borrows only run from a zero byte into
// higher ones, so the lowest flag is exact.
size_t ascii_end(const uint8_t* p, size_t i, size_t n) {
    constexpr uint64_t ONES = 0x0101010101010101u;
    constexpr uint64_t HIGH = 0x8080808080808080u;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            uint64_t x;
            std::memcpy(&x, p + i, 8);
            const uint64_t e = x ^ (ESC * ONES);
            const uint64_t flags = (x | ((e - ONES) & ~e)) & HIGH;
            if (flags != 0) return i + size_t(std::countr_zero(flags)) / 8;
        }
    }
    while (i < n && p[i] < 0x80 && p[i] != ESC) ++i;
    return i;
}

// Where a run of CSI parameter bytes (digits, ":" and ";") from `i` ends,
// at most `n`; eight bytes at a time as `ascii_end`, flagging bytes below
// 0x30 (the subtraction wraps), above 0x3B (the addition reaches 0x80) and
// above 0x7F.
size_t params_end(const uint8_t* p, size_t i, size_t n) {
    constexpr uint64_t ONES = 0x0101010101010101u;
    constexpr uint64_t HIGH = 0x8080808080808080u;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            uint64_t x;
            std::memcpy(&x, p + i, 8);
            const uint64_t flags = ((x - 0x30 * ONES) | (x + 0x44 * ONES) | x) & HIGH;
            if (flags != 0) return i + size_t(std::countr_zero(flags)) / 8;
        }
    }
    while (i < n && in(p[i], 0x30, 0x3B)) ++i;
    return i;
}

// A validator of UTF-8 text as a table: byte classes, and the states of a
// character being read. It accepts only whole, well-formed characters other
// than the C1 controls, and no ESC: whatever it refuses is left to the
// character-at-a-time path, which knows what each case means.
enum Class : uint8_t {
    ASCII,     // 00..7F but ESC
    CONT_LO,   // 80..8F
    CONT_MID,  // 90..9F
    CONT_HI,   // A0..BF
    BAD,       // C0, C1, F5..FF
    LEAD_C2,   // its continuations 80..9F encode C1 controls
    LEAD2,     // C3..DF
    LEAD_E0,   // second byte A0..BF
    LEAD3,     // E1..EC, EE, EF
    LEAD_ED,   // second byte 80..9F
    LEAD_F0,   // second byte 90..BF
    LEAD4,     // F1..F3
    LEAD_F4,   // second byte 80..8F
    ESCAPE,
    CLASSES,
};
enum Reading : uint8_t {
    WHOLE,  // between characters
    REFUSED,
    NEED1,
    AFTER_C2,
    NEED2,
    AFTER_E0,
    AFTER_ED,
    NEED3,
    AFTER_F0,
    AFTER_F4,
    READINGS,
};

constexpr std::array<uint8_t, 256> CLASS_OF = [] {
    std::array<uint8_t, 256> c{};
    auto set = [&c](int lo, int hi, uint8_t k) {
        for (int b = lo; b <= hi; ++b) c[size_t(b)] = k;
    };
    set(0x00, 0x7F, ASCII);
    set(0x80, 0x8F, CONT_LO);
    set(0x90, 0x9F, CONT_MID);
    set(0xA0, 0xBF, CONT_HI);
    set(0xC0, 0xFF, BAD);
    set(0xC2, 0xC2, LEAD_C2);
    set(0xC3, 0xDF, LEAD2);
    set(0xE0, 0xE0, LEAD_E0);
    set(0xE1, 0xEF, LEAD3);
    set(0xED, 0xED, LEAD_ED);
    set(0xF0, 0xF0, LEAD_F0);
    set(0xF1, 0xF3, LEAD4);
    set(0xF4, 0xF4, LEAD_F4);
    set(ESC, ESC, ESCAPE);
    return c;
}();

constexpr std::array<std::array<uint8_t, CLASSES>, READINGS> NEXT = [] {
    std::array<std::array<uint8_t, CLASSES>, READINGS> t{};
    for (auto& row : t) row.fill(REFUSED);
    auto& w = t[WHOLE];
    w[ASCII] = WHOLE;
    w[LEAD_C2] = AFTER_C2;
    w[LEAD2] = NEED1;
    w[LEAD_E0] = AFTER_E0;
    w[LEAD3] = NEED2;
    w[LEAD_ED] = AFTER_ED;
    w[LEAD_F0] = AFTER_F0;
    w[LEAD4] = NEED3;
    w[LEAD_F4] = AFTER_F4;
    for (uint8_t k : {CONT_LO, CONT_MID, CONT_HI}) {
        t[NEED1][k] = WHOLE;
        t[NEED2][k] = NEED1;
        t[NEED3][k] = NEED2;
    }
    t[AFTER_C2][CONT_HI] = WHOLE;
    t[AFTER_E0][CONT_HI] = NEED1;
    t[AFTER_ED][CONT_LO] = t[AFTER_ED][CONT_MID] = NEED1;
    t[AFTER_F0][CONT_MID] = t[AFTER_F0][CONT_HI] = NEED2;
    t[AFTER_F4][CONT_LO] = NEED2;
    return t;
}();

// The same table by byte, for a walk whose only serial step is a shift: a
// byte's word holds, at bit 6*s, the reading that follows reading s. So
// that the shift is the whole step, readings are kept as bit offsets.
constexpr std::array<uint64_t, 256> STEP_BY_BYTE = [] {
    std::array<uint64_t, 256> t{};
    for (size_t b = 0; b < 256; ++b) {
        for (size_t s = 0; s < READINGS; ++s) {
            t[b] |= uint64_t(NEXT[s][CLASS_OF[b]] * 6u) << (s * 6);
        }
    }
    return t;
}();
static_assert(READINGS * 6 <= 64);

// Where the longest run of text from `i` that the validator accepts ends.
size_t plain_text_end(const uint8_t* p, size_t i, size_t n) {
    uint64_t offset = WHOLE * 6;
    size_t whole = i;
    for (; i < n; ++i) {
        offset = (STEP_BY_BYTE[p[i]] >> offset) & 63;
        if (offset == REFUSED * 6) break;
        whole = offset == WHOLE * 6 ? i + 1 : whole;
    }
    return whole;
}

// The last character of plain text at least 0x20, if any; `text` is
// accepted by the validator.
std::optional<char32_t> last_printed(std::span<const uint8_t> text) {
    size_t k = text.size();
    while (k > 0) {
        const uint8_t b = text[k - 1];
        if (b < 0x20) {
            --k;
        } else if (b < 0x80) {
            return b;
        } else {
            size_t lead = k - 1;
            while ((text[lead] & 0xC0) == 0x80) --lead;
            return base::utf8::decode(text.subspan(lead, k - lead)).ch;
        }
    }
    return std::nullopt;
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
        } else if (state_ == State::Escape && chunk[i] == '[') {
            // Most sequences are CSIs that end in the same chunk: those go
            // without the byte-at-a-time machine.
            if (const size_t j = whole_csi(chunk, i + 1, sink)) {
                i = j;
            } else {
                step(chunk[i], i + 1, sink);
                ++i;
            }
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

// An ESC at `i` in ground text. The common CSI that ends in this chunk is
// taken whole, without opening the escape state it would leave at once, and
// the text goes on past it: answers that index. Anything else opens the
// escape state: answers 0.
inline size_t Mirror::escape_in_text(std::span<const uint8_t> chunk, size_t i, Sink& sink,
                                     bool request) {
    if (request) sink.escape_start();
    if (i + 1 < chunk.size() && chunk[i + 1] == '[') {
        if (const size_t j = whole_csi(chunk, i + 2, sink)) return j;
    }
    open_escape();
    return 0;
}

// Walks ground-state text from `from` up to the next ESC (which it opens)
// or the end of the chunk. Answers the index to go on from.
size_t Mirror::scan_text(std::span<const uint8_t> chunk, size_t from, Sink& sink) {
    const uint8_t* const p = chunk.data();
    const size_t n = chunk.size();
    if (!track_text_) {
        for (size_t i = from;;) {
            const void* esc_at = std::memchr(p + i, ESC, n - i);
            if (!esc_at) return n;
            const size_t esc = size_t(static_cast<const uint8_t*>(esc_at) - p);
            i = escape_in_text(chunk, esc, sink, sink.request_active());
            if (i == 0) return esc + 1;
        }
    }
    // The sink's answer changes only through the calls made to it, so it is
    // asked again only after one.
    bool request = sink.request_active();
    size_t i = from;
    while (i < n) {
        const uint8_t b = p[i];
        if (b == ESC) {
            const size_t j = escape_in_text(chunk, i, sink, request);
            if (j == 0) return i + 1;
            i = j;
            // A CSI cannot start a request, only the ESC end one.
            if (request) request = sink.request_active();
            continue;
        }
        if (b < 0x80) {
            if (!request) {
                // Plain ASCII outside a request only moves the last character.
                const size_t j = ascii_end(p, i + 1, n);
                for (size_t k = j; k > i; --k) {
                    if (p[k - 1] >= 0x20) {
                        preceding_ = p[k - 1];
                        break;
                    }
                }
                i = j;
                continue;
            }
            print_char(b, i + 1, sink);
            request = sink.request_active();
            ++i;
            continue;
        }
        if (!request) {
            // Outside a request, well-formed text without C1 controls only
            // moves the last character.
            const size_t j = plain_text_end(p, i, n);
            if (j > i) {
                if (const auto last = last_printed(chunk.subspan(i, j - i))) preceding_ = *last;
                i = j;
                continue;
            }
        }
        // An ESC is never part of a character, so the decode stops before
        // the next one: a character cut by it is ill-formed, one cut by the
        // chunk's end is held.
        const auto d = base::utf8::decode(chunk.subspan(i));
        if (d.kind == base::utf8::Step::Kind::Char) {
            if (!request && d.ch > 0x9F) {
                preceding_ = d.ch;
            } else {
                print_char(d.ch, i + d.len, sink);
                request = sink.request_active();
            }
        } else if (d.kind == base::utf8::Step::Kind::Incomplete) {
            std::copy_n(p + i, d.len, utf8_.begin());
            utf8_len_ = d.len;
        } else if (d.len == 1 && in(b, 0x80, 0x9F)) {
            // A lone C1 byte still steers a capability request.
            sink.execute_c1(b, i + 1);
            request = sink.request_active();
        } else {
            preceding_ = REPLACEMENT;
            sink.reset_request();
            request = sink.request_active();
        }
        i += d.len;
    }
    return n;
}

// A CSI whose parameters (an optional private marker, then digits and
// separators) and final byte all lie in this chunk from `from`, just past
// the "[", is dispatched at once, exactly as the byte machine would: it keeps
// nothing that outlives the sequence. Answers the index past the final
// byte, or 0 when the sequence needs the byte machine.
size_t Mirror::whole_csi(std::span<const uint8_t> chunk, size_t from, Sink& sink) {
    const uint8_t* const p = chunk.data();
    const size_t n = chunk.size();
    size_t j = from;
    size_t markers = 0;
    if (j < n && in(p[j], 0x3C, 0x3F)) {
        intermediates_[0] = p[j++];
        markers = 1;
    }
    const size_t first = j;
    j = params_end(p, j, n);
    if (j == n || !in(p[j], 0x40, 0x7E)) return 0;
    if (!sink.wants_csi({intermediates_.data(), markers}, p[j])) {
        ground();
        return j + 1;
    }
    // The values in registers: what the byte machine keeps in members. A
    // digit after the last slot is taken makes the sequence unusable, but
    // so does the closing of that value, so only the slots are counted.
    uint32_t value = 0;
    size_t count = 0;
    size_t slots = 0;
    bool skip = false;
    auto close = [&](bool colon) {
        if (slots < MAX_PARAMS) {
            if (!skip) params_[count++] = uint16_t(value);
            ++slots;
        } else {
            slots = MAX_PARAMS + 1;
        }
        value = 0;
        skip = colon;
    };
    for (size_t k = first; k < j; ++k) {
        const auto d = uint8_t(p[k] - '0');
        if (d <= 9) {
            value = std::min(value * 10 + d, 65535u);
        } else {
            close(d == 0x0A);
        }
    }
    close(false);
    if (slots <= MAX_PARAMS) {
        sink.csi_dispatch({intermediates_.data(), markers}, {params_.data(), count}, p[j], j + 1);
    }
    ground();
    return j + 1;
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
    open_escape();
    if (sink.request_active()) sink.escape_start();
}

void Mirror::open_escape() {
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
