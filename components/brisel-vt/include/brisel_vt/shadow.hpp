// The shadow mirror: a second escape-sequence parser that follows a pane's
// byte stream ahead of the terminal model, and keeps
// what the model's own parser keeps private: whether a sequence is open and
// its bytes so far, a UTF-8 character split across chunks, and the last
// printed character. It hands whole sequences to a `Sink` at exact positions
// so that a feed can act on them (OSC strings, capability requests, mode
// switches) without asking the model.
//
// Departures from a plain DEC parser worth knowing:
// - ESC inside an escape sequence is ignored; ESC anywhere else ends what is
//   open (an OSC or DCS string is ended and handed on) and starts anew.
// - The 8-bit C1 introducers are not recognised as such; a C1 control only
//   reaches the sink as a UTF-8 encoded character (or a lone 0x80..0x9F byte
//   in text) for capability-request tracking.
// - A sequence's kept bytes are capped at MAX_KEPT; past that only its marked
//   prefix (the introducer) is kept and `overflowed` says so.
//
// Plain text and the common CSI sequences are taken a run at a time; the
// rest goes through the byte-at-a-time machine. Both keep the same state, so
// how a stream is cut into chunks changes nothing the sink or a reader of
// the mirror sees.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/io.hpp"

namespace brisel_vt::shadow {

// What a mirror reports. Positions are indexes in the chunk being scanned,
// just past the byte that completed the item. Every operation defaults to
// doing nothing.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void print(char32_t) {}
    virtual void execute_c1(char32_t /*control*/, size_t /*pos*/) {}
    virtual void csi_dispatch(std::span<const uint8_t> /*intermediates*/,
                              std::span<const uint16_t> /*params*/, uint8_t /*final*/,
                              size_t /*pos*/) {}
    // Whether a CSI sequence with these intermediates and final byte
    // matters; when it does not, its parameters need not be read and no
    // `csi_dispatch` follows.
    virtual bool wants_csi(std::span<const uint8_t> /*intermediates*/, uint8_t /*final*/) const {
        return true;
    }
    virtual void esc_dispatch(std::span<const uint8_t> /*intermediates*/, uint8_t /*final*/,
                              size_t /*pos*/) {}
    virtual void osc_start() {}
    virtual void osc_put(uint8_t) {}
    virtual void osc_end(size_t /*pos*/) {}
    virtual void dcs_hook(std::span<const uint8_t> /*intermediates*/,
                          std::span<const uint16_t> /*params*/, uint8_t /*final*/) {}
    virtual void dcs_put(uint8_t) {}
    virtual void dcs_unhook(uint8_t /*ending*/, size_t /*pos*/) {}
    // An ESC opened a sequence while a request is being recognised (at no
    // other time does an ESC matter to one).
    virtual void escape_start() {}
    // Whether a capability request sent in text (C1 DCS + q ...) is being
    // recognised; while none is, plain text need not be shown to the sink.
    // Only a C1 control starts one, so the answer changes only through the
    // calls that show the sink text, C1 controls, an ESC or an ESC sequence.
    virtual bool request_active() const { return false; }
    // Invalid text broke a request being recognised.
    virtual void reset_request() {}
};

class Mirror {
public:
    static constexpr size_t MAX_KEPT = 4096;
    static constexpr size_t MAX_PARAMS = 32;
    static constexpr size_t MAX_INTERMEDIATES = 2;

    enum class State : uint8_t {
        Ground = 0,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        DcsEntry,
        DcsParam,
        DcsIntermediate,
        DcsPassthrough,
        DcsIgnore,
        OscString,
        SosPmApc,
    };

    // `track_text` off skips printed text without decoding it: no last
    // character, no held partial character, no print or C1 calls.
    explicit Mirror(bool track_text = true) : track_text_(track_text) {}

    void scan(std::span<const uint8_t> chunk, Sink& sink);

    State state() const { return state_; }
    // The open sequence's bytes from its ESC on, or the held partial
    // character in the ground state.
    std::span<const uint8_t> tail() const;
    bool tail_overflowed() const { return state_ != State::Ground && overflowed_; }
    std::optional<char32_t> preceding() const { return preceding_; }
    bool track_text() const { return track_text_; }

private:
    size_t complete_held(std::span<const uint8_t> chunk, Sink& sink);
    size_t scan_text(std::span<const uint8_t> chunk, size_t from, Sink& sink);
    size_t escape_in_text(std::span<const uint8_t> chunk, size_t i, Sink& sink, bool request);
    size_t whole_csi(std::span<const uint8_t> chunk, size_t from, Sink& sink);
    void print_char(char32_t c, size_t pos, Sink& sink);
    void step(uint8_t b, size_t pos, Sink& sink);
    void keep(uint8_t b, bool mark);
    void begin(Sink& sink);
    void open_escape();
    void ground();
    void close_value(bool colon);
    void digit(uint8_t b);
    void intermediate(uint8_t b);
    void csi_dispatch(uint8_t final, size_t pos, Sink& sink);
    void dcs_hook(uint8_t final, Sink& sink);
    void final_byte(bool csi, uint8_t b, size_t pos, Sink& sink);
    void param_byte(uint8_t b, State next_ignore, bool mark_ignore);

    std::vector<uint8_t> bytes_;
    size_t utf8_len_ = 0;
    size_t intermediate_count_ = 0;
    std::array<uint16_t, MAX_PARAMS> params_{};
    size_t param_count_ = 0;
    size_t param_slots_ = 0;
    size_t kept_ = 0;
    std::optional<char32_t> preceding_;
    std::array<uint8_t, 4> utf8_{};
    std::array<uint8_t, MAX_INTERMEDIATES> intermediates_{};
    uint16_t param_ = 0;
    bool track_text_;
    bool ignore_ = false;
    bool skip_pending_ = false;
    bool overflowed_ = false;
    State state_ = State::Ground;
};

}  // namespace brisel_vt::shadow
