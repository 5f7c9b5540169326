// The parser's byte loop. Ground text goes through `ground_run` a run at a
// time; every other state takes one byte through `step`, whose switch is the
// transition table. The OSC buffer is the only heap memory.
#include "vetch/parser.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/utf8.hpp"

namespace vetch {

namespace utf8 = base::utf8;

namespace {

constexpr uint8_t ESC = 0x1b;
constexpr uint8_t BEL = 0x07;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t SUB = 0x1a;
constexpr uint8_t DEL = 0x7f;
constexpr uint8_t ST8 = 0x9c;

// C0 without CAN, SUB and ESC.
constexpr bool is_c0(uint8_t b) {
    return b <= 0x1f && b != CAN && b != SUB && b != ESC;
}
constexpr bool is_intermediate(uint8_t b) {
    return b >= 0x20 && b <= 0x2f;
}
constexpr bool is_final(uint8_t b) {
    return b >= 0x40 && b <= 0x7e;
}

constexpr bool is_printable_ascii(uint8_t b) {
    return b >= 0x20 && b < DEL;
}

// Where the printable ASCII from `i` ends, at most `n`. Eight bytes at a
// time: a byte's high bit in `flags` is set when it is below 0x20 (the
// subtraction wraps), DEL (the addition reaches 0x80) or above 0x7F. Borrows
// and carries only run from a flagged byte into higher ones, so the lowest
// flag is exact.
std::size_t printable_end(const uint8_t* base, std::size_t i, std::size_t n) {
    constexpr uint64_t ONES = 0x0101010101010101u;
    constexpr uint64_t HIGH = 0x8080808080808080u;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            uint64_t x;
            std::memcpy(&x, base + i, 8);
            const uint64_t flags = ((x - 0x20 * ONES) | (x + ONES) | x) & HIGH;
            if (flags != 0) return i + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
        }
    }
    while (i < n && is_printable_ascii(base[i])) ++i;
    return i;
}

// A character of ground text: controls go to `execute`, the rest to `print`.
void dispatch_char(Perform& p, char32_t c) {
    if (c < 0x20 || (c >= 0x80 && c <= 0x9f)) {
        p.execute(static_cast<uint8_t>(c));
    } else {
        p.print(c);
    }
}

}  // namespace

void Parser::advance(Perform& performer, std::span<const uint8_t> bytes) {
    run<false>(performer, bytes);
}

std::size_t Parser::advance_until_stop(Perform& performer, std::span<const uint8_t> bytes) {
    return run<true>(performer, bytes);
}

template <bool CHECK_STOP>
std::size_t Parser::run(Perform& performer, std::span<const uint8_t> bytes) {
    std::size_t i = 0;
    if (partial_len_ != 0) i = complete_partial(performer, bytes);
    while (i < bytes.size()) {
        if constexpr (CHECK_STOP) {
            if (performer.stop_requested()) break;
        }
        if (state_ == State::Ground) {
            i += ground_run(performer, bytes.subspan(i));
        } else if (state_ == State::Escape && bytes[i] == '[') {
            // ESC [ and the parameters call nothing, so the answer to
            // `stop_requested` stands until the byte after them.
            clear();
            state_ = State::CsiEntry;
            i = csi_params(bytes, i + 1);
            if (i < bytes.size()) {
                step(performer, bytes[i]);
                ++i;
            }
        } else if (state_ == State::CsiParam || state_ == State::CsiEntry) {
            // Parameter bytes reach no performer call, so a run of them is
            // taken in one go: the answer to `stop_requested` cannot change
            // in between. This is the hot path of colour-heavy output.
            const std::size_t j = csi_params(bytes, i);
            if (j == i) {
                step(performer, bytes[i]);
                ++i;
            } else {
                i = j;
            }
        } else {
            step(performer, bytes[i]);
            ++i;
        }
    }
    return i;
}

// A character cut by the end of the previous chunk: complete it from the
// start of this one. A completed character is dispatched exactly as it
// would have been had it arrived in one piece, so a C1 control encoded in
// UTF-8 is executed either way.
std::size_t Parser::complete_partial(Perform& performer, std::span<const uint8_t> bytes) {
    const std::size_t old = partial_len_;
    const std::size_t k = std::min(4 - old, bytes.size());
    std::array<uint8_t, 4> buf = partial_;
    std::memcpy(buf.data() + old, bytes.data(), k);
    const utf8::Step s = utf8::decode({buf.data(), old + k});
    switch (s.kind) {
        case utf8::Step::Kind::Char:
            partial_len_ = 0;
            dispatch_char(performer, s.ch);
            return s.len - old;
        case utf8::Step::Kind::Invalid:
            partial_len_ = 0;
            performer.print(utf8::REPLACEMENT);
            return s.len - old;
        case utf8::Step::Kind::Incomplete:
            partial_ = buf;
            partial_len_ = old + k;
            return k;
    }
    return k;
}

std::size_t Parser::ground_run(Perform& performer, std::span<const uint8_t> bytes) {
    const uint8_t* base = bytes.data();
    const void* esc = std::memchr(base, ESC, bytes.size());
    const std::size_t n =
        esc ? static_cast<std::size_t>(static_cast<const uint8_t*>(esc) - base) : bytes.size();
    const bool at_esc = esc != nullptr;
    std::size_t i = 0;
    while (i < n) {
        const uint8_t b = base[i];
        if (is_printable_ascii(b)) {
            const std::size_t j = printable_end(base, i + 1, n);
            performer.print_ascii(std::string_view(reinterpret_cast<const char*>(base + i), j - i));
            i = j;
            continue;
        }
        if (b < 0x80) {
            if (b == DEL) {
                performer.print(DEL);
            } else {
                performer.execute(b);
            }
            ++i;
            continue;
        }
        const utf8::Step s = utf8::decode({base + i, n - i});
        if (s.kind == utf8::Step::Kind::Char) {
            dispatch_char(performer, s.ch);
            i += s.len;
            continue;
        }
        if (s.kind == utf8::Step::Kind::Invalid) {
            if (s.len == 1 && b <= 0x9f) {
                performer.execute(b);
            } else {
                performer.print(utf8::REPLACEMENT);
            }
            i += s.len;
            continue;
        }
        // Valid so far but cut by the end of the run.
        if (at_esc) {
            performer.print(utf8::REPLACEMENT);
            enter_escape();
            return n + 1;
        }
        std::memcpy(partial_.data(), base + i, n - i);
        partial_len_ = n - i;
        return n;
    }
    if (at_esc) {
        enter_escape();
        return n + 1;
    }
    return n;
}

void Parser::enter_escape() {
    clear();
    state_ = State::Escape;
}

// CAN, SUB and ESC act the same in every state but ground; high bytes are
// ignored.
void Parser::anywhere_or(Perform& performer, uint8_t byte) {
    if (byte == CAN || byte == SUB) {
        performer.execute(byte);
        state_ = State::Ground;
    } else if (byte == ESC) {
        enter_escape();
    }
}

void Parser::step(Perform& performer, uint8_t b) {
    switch (state_) {
        case State::Ground:
            break;  // handled by ground_run
        case State::Escape:
            if (is_c0(b)) {
                performer.execute(b);
            } else if (is_intermediate(b)) {
                collect(b);
                state_ = State::EscapeIntermediate;
            } else if (b == 'P') {
                clear();
                state_ = State::DcsEntry;
            } else if (b == 'X' || b == '^' || b == '_') {
                state_ = State::SosPmApcString;
            } else if (b == '[') {
                clear();
                state_ = State::CsiEntry;
            } else if (b == ']') {
                osc_start();
                state_ = State::OscString;
            } else if (b >= 0x30 && b <= 0x7e) {
                esc_dispatch(performer, b);
            } else if (b == CAN || b == SUB) {
                anywhere_or(performer, b);
            }
            // A second ESC, DEL and high bytes are ignored.
            break;
        case State::EscapeIntermediate:
            if (is_c0(b)) {
                performer.execute(b);
            } else if (is_intermediate(b)) {
                collect(b);
            } else if (b >= 0x30 && b <= 0x7e) {
                esc_dispatch(performer, b);
            } else {
                anywhere_or(performer, b);
            }
            break;
        case State::CsiEntry:
        case State::CsiParam:
            if (is_c0(b)) {
                performer.execute(b);
            } else if (header_byte(b, State::CsiParam, State::CsiIntermediate, State::CsiIgnore)) {
            } else if (is_final(b)) {
                csi_dispatch(performer, b);
            } else {
                anywhere_or(performer, b);
            }
            break;
        case State::CsiIntermediate:
            if (is_c0(b)) {
                performer.execute(b);
            } else if (intermediate_byte(b, State::CsiIgnore)) {
            } else if (is_final(b)) {
                csi_dispatch(performer, b);
            } else {
                anywhere_or(performer, b);
            }
            break;
        case State::CsiIgnore:
            if (is_c0(b)) {
                performer.execute(b);
            } else if (is_final(b)) {
                state_ = State::Ground;
            } else {
                anywhere_or(performer, b);
            }
            break;
        // C0 controls and DEL are ignored in a DCS header.
        case State::DcsEntry:
        case State::DcsParam:
            if (header_byte(b, State::DcsParam, State::DcsIntermediate, State::DcsIgnore)) {
            } else if (is_final(b)) {
                hook(performer, b);
            } else {
                anywhere_or(performer, b);
            }
            break;
        case State::DcsIntermediate:
            if (intermediate_byte(b, State::DcsIgnore)) {
            } else if (is_final(b)) {
                hook(performer, b);
            } else {
                anywhere_or(performer, b);
            }
            break;
        case State::DcsIgnore:
        case State::SosPmApcString:
            anywhere_or(performer, b);
            break;
        case State::DcsPassthrough:
            if (b == CAN || b == SUB) {
                performer.unhook();
                performer.execute(b);
                state_ = State::Ground;
            } else if (b == ESC) {
                performer.unhook();
                enter_escape();
            } else if (b == ST8) {
                performer.unhook();
                state_ = State::Ground;
            } else if (b < DEL) {
                performer.put(b);
            }
            break;
        case State::OscString:
            if (b == BEL) {
                osc_end(performer, true);
                state_ = State::Ground;
            } else if (b == CAN || b == SUB) {
                osc_end(performer, false);
                performer.execute(b);
                state_ = State::Ground;
            } else if (b == ESC) {
                osc_end(performer, false);
                enter_escape();
            } else if (b == ';') {
                if (osc_count_byte()) osc_boundary();
            } else if (b >= 0x20) {
                if (osc_count_byte()) osc_put(b);
            }
            // Other C0 controls are ignored inside the string.
            break;
    }
}

// Parameter, private-marker and intermediate bytes of a CSI or DCS header,
// in the entry or the parameter state. Answers false for any other byte.
bool Parser::header_byte(uint8_t b, State param_state, State intermediate_state,
                         State ignore_state) {
    if (is_intermediate(b)) {
        collect(b);
        state_ = intermediate_state;
    } else if (b >= '0' && b <= '9') {
        digit(b);
        state_ = param_state;
    } else if (b == ':') {
        subparam();
        state_ = param_state;
    } else if (b == ';') {
        param();
        state_ = param_state;
    } else if (b >= 0x3c && b <= 0x3f) {
        // A private marker only right after the introducer.
        if (state_ != param_state) collect(b);
        state_ = state_ != param_state ? param_state : ignore_state;
    } else {
        return false;
    }
    return true;
}

// Bytes of a header after an intermediate. Answers false for other bytes.
bool Parser::intermediate_byte(uint8_t b, State ignore_state) {
    if (is_intermediate(b)) {
        collect(b);
    } else if (b >= 0x30 && b <= 0x3f) {
        state_ = ignore_state;
    } else {
        return false;
    }
    return true;
}

// Consumes the digits, ";" and ":" from `i` on; gives where they end. The
// same as `digit`, `param` and `subparam` byte by byte, with the value being
// built kept in a register.
std::size_t Parser::csi_params(std::span<const uint8_t> bytes, std::size_t i) {
    const std::size_t start = i;
    const std::size_t n = bytes.size();
    const uint8_t* data = bytes.data();
    uint32_t value = param_;
    // Only a separator can fill the list, so fullness is checked there and
    // not for every digit.
    if (!params_.is_full()) {
        for (; i < n; ++i) {
            const uint8_t b = data[i];
            const unsigned d = static_cast<unsigned>(b) - '0';
            if (d <= 9) {
                value = std::min<uint32_t>(value * 10 + d, 0xffff);
                continue;
            }
            if (b == ';') {
                params_.push(static_cast<uint16_t>(value));
            } else if (b == ':') {
                params_.extend(static_cast<uint16_t>(value));
            } else {
                break;
            }
            value = 0;
            if (params_.is_full()) {
                ++i;
                break;
            }
        }
    }
    if (params_.is_full()) {
        for (; i < n; ++i) {
            const uint8_t b = data[i];
            if (static_cast<unsigned>(b) - '0' > 9 && b != ';' && b != ':') break;
            ignoring_ = true;
        }
    }
    param_ = static_cast<uint16_t>(value);
    if (i != start) state_ = State::CsiParam;
    return i;
}

// ------------------------------------------------------------ small actions

void Parser::clear() {
    intermediate_count_ = 0;
    ignoring_ = false;
    param_ = 0;
    params_.clear();
}

void Parser::collect(uint8_t byte) {
    if (intermediate_count_ == MAX_INTERMEDIATES) {
        ignoring_ = true;
    } else {
        intermediates_[intermediate_count_++] = byte;
    }
}

void Parser::digit(uint8_t byte) {
    if (params_.is_full()) {
        ignoring_ = true;
        return;
    }
    const uint32_t v = static_cast<uint32_t>(param_) * 10 + (byte - '0');
    param_ = static_cast<uint16_t>(std::min<uint32_t>(v, 0xffff));
}

void Parser::param() {
    if (params_.is_full()) {
        ignoring_ = true;
        return;
    }
    params_.push(param_);
    param_ = 0;
}

void Parser::subparam() {
    if (params_.is_full()) {
        ignoring_ = true;
        return;
    }
    params_.extend(param_);
    param_ = 0;
}

void Parser::finish_params() {
    if (params_.is_full()) {
        ignoring_ = true;
    } else {
        params_.push(param_);
    }
}

void Parser::csi_dispatch(Perform& performer, uint8_t byte) {
    finish_params();
    state_ = State::Ground;
    performer.csi_dispatch(params_, std::span(intermediates_.data(), intermediate_count_),
                           ignoring_, static_cast<char>(byte));
}

void Parser::hook(Perform& performer, uint8_t byte) {
    finish_params();
    state_ = State::DcsPassthrough;
    performer.hook(params_, std::span(intermediates_.data(), intermediate_count_), ignoring_,
                   static_cast<char>(byte));
}

void Parser::esc_dispatch(Perform& performer, uint8_t byte) {
    state_ = State::Ground;
    performer.esc_dispatch(std::span(intermediates_.data(), intermediate_count_), ignoring_, byte);
}

// ------------------------------------------------------------------- OSC

void Parser::osc_start() {
    osc_raw_.clear();
    osc_num_params_ = 0;
    osc_payload_ = 0;
    osc_cap_ = OSC_CAP;
    osc_dropped_ = false;
}

// Counts one byte of the string against its cap; past the cap the string is
// dropped and its memory released. Answers whether the byte is kept.
bool Parser::osc_count_byte() {
    if (osc_dropped_) return false;
    if (osc_payload_ >= osc_cap_) {
        osc_dropped_ = true;
        std::vector<uint8_t>().swap(osc_raw_);
        return false;
    }
    ++osc_payload_;
    return true;
}

void Parser::osc_put(uint8_t byte) {
    // Bytes after the sixteenth ";" belong to no field.
    if (osc_num_params_ == MAX_OSC_PARAMS) return;
    osc_raw_.push_back(byte);
}

void Parser::osc_boundary() {
    const std::size_t len = osc_raw_.size();
    if (osc_num_params_ == 0) {
        osc_params_[0] = {0, len};
        osc_num_params_ = 1;
        // The number is known now: the payload after it has its own cap.
        const std::string_view number(reinterpret_cast<const char*>(osc_raw_.data()), len);
        osc_cap_ = number == "52" ? OSC_CAP_CLIPBOARD : number == "99" ? OSC_CAP_NOTIFY : OSC_CAP;
        osc_payload_ = 0;
    } else if (osc_num_params_ < MAX_OSC_PARAMS) {
        osc_params_[osc_num_params_] = {osc_params_[osc_num_params_ - 1].second, len};
        ++osc_num_params_;
    }
}

void Parser::osc_end(Perform& performer, bool bell_terminated) {
    if (!osc_dropped_) {
        osc_boundary();
        std::array<std::string_view, MAX_OSC_PARAMS> fields;
        const char* data = reinterpret_cast<const char*>(osc_raw_.data());
        for (std::size_t i = 0; i < osc_num_params_; ++i) {
            const auto [start, end] = osc_params_[i];
            fields[i] = std::string_view(data + start, end - start);
        }
        performer.osc_dispatch(std::span(fields.data(), osc_num_params_), bell_terminated);
    }
    osc_raw_.clear();
    if (osc_raw_.capacity() > OSC_KEEP_CAPACITY) std::vector<uint8_t>().swap(osc_raw_);
    osc_num_params_ = 0;
    osc_dropped_ = false;
}

}  // namespace vetch
