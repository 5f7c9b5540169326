// The escape-sequence parser: bytes a program writes to its terminal in,
// calls on a performer out.
//
// A byte-level state machine of fourteen states after the DEC/ECMA-48
// model, with these departures:
// - ground text is taken in runs up to the next ESC and decoded as UTF-8 a
//   run at a time; runs of printable ASCII reach the performer whole;
// - raw bytes 0x80..0x9F that are not part of a UTF-8 character are
//   executed as C1 controls, but never start a CSI, OSC or DCS;
// - an OSC string ends at BEL or at any ESC; the 8-bit ST (0x9C) ends only a
//   DCS string;
// - an OSC string longer than its cap (1 MiB for OSC 52, 8 KiB for OSC 99,
//   4 KiB for every other number, counted after the number's ";") is
//   dropped whole, and its buffer released at once.
// A sequence or a UTF-8 character may be split anywhere between two calls:
// the same bytes give the same calls however they are cut.
//
// Not thread-safe; one owner feeds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vetch/params.hpp"

namespace vetch {

// Receives what the parser recognises, in byte order. Every operation
// defaults to doing nothing.
class Perform {
public:
    virtual ~Perform() = default;

    // A printable character of ground text (DEL included).
    virtual void print(char32_t /*c*/) {}
    // A run of printable ASCII (0x20..0x7E); the default prints it byte by
    // byte, and an override must behave the same.
    virtual void print_ascii(std::string_view run) {
        for (char c : run) print(static_cast<unsigned char>(c));
    }
    // A C0 control, or a C1 control in ground text.
    virtual void execute(uint8_t /*byte*/) {}
    virtual void csi_dispatch(const params::Params& /*params*/,
                              std::span<const uint8_t> /*intermediates*/, bool /*ignore*/,
                              char /*action*/) {}
    virtual void esc_dispatch(std::span<const uint8_t> /*intermediates*/, bool /*ignore*/,
                              uint8_t /*byte*/) {}
    // DCS: the header, then each data byte, then the end.
    virtual void hook(const params::Params& /*params*/, std::span<const uint8_t> /*intermediates*/,
                      bool /*ignore*/, char /*action*/) {}
    virtual void put(uint8_t /*byte*/) {}
    virtual void unhook() {}
    // 1..16 fields (the string cut at ";"); the views live until the call
    // returns.
    virtual void osc_dispatch(std::span<const std::string_view> /*params*/,
                              bool /*bell_terminated*/) {}
    // Asked before every step of `Parser::advance_until_stop`. The answer
    // may change only in the performer's own calls: a run of CSI parameter
    // bytes, which calls nothing, is taken as one step.
    virtual bool stop_requested() { return false; }
};

enum class State : uint8_t {
    Ground,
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
    SosPmApcString,
};

class Parser {
public:
    static constexpr std::size_t MAX_INTERMEDIATES = 2;
    static constexpr std::size_t MAX_OSC_PARAMS = 16;
    // Payload caps of an OSC string by its number (bytes after the first ";").
    static constexpr std::size_t OSC_CAP = 4096;
    static constexpr std::size_t OSC_CAP_NOTIFY = 8192;            // OSC 99
    static constexpr std::size_t OSC_CAP_CLIPBOARD = 1024 * 1024;  // OSC 52
    // Capacity kept by the OSC buffer between strings.
    static constexpr std::size_t OSC_KEEP_CAPACITY = 4096;

    Parser() = default;

    // Consumes every byte.
    void advance(Perform& performer, std::span<const uint8_t> bytes);
    void advance(Perform& performer, std::string_view bytes) {
        advance(performer, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    // As `advance`, but asks `stop_requested` before every step (a ground
    // text run or one byte of a sequence) and stops when it answers true.
    // Gives how many bytes were consumed.
    std::size_t advance_until_stop(Perform& performer, std::span<const uint8_t> bytes);

    State state() const { return state_; }
    // Bytes held for the OSC string being read (for memory checks).
    std::size_t osc_capacity() const { return osc_raw_.capacity(); }

private:
    template <bool CHECK_STOP>
    std::size_t run(Perform& performer, std::span<const uint8_t> bytes);
    std::size_t complete_partial(Perform& performer, std::span<const uint8_t> bytes);
    std::size_t ground_run(Perform& performer, std::span<const uint8_t> bytes);
    void step(Perform& performer, uint8_t byte);
    std::size_t csi_params(std::span<const uint8_t> bytes, std::size_t i);
    bool header_byte(uint8_t b, State param_state, State intermediate_state, State ignore_state);
    bool intermediate_byte(uint8_t b, State ignore_state);
    void anywhere_or(Perform& performer, uint8_t byte);

    void clear();
    void collect(uint8_t byte);
    void digit(uint8_t byte);
    void param();
    void subparam();
    void finish_params();
    void csi_dispatch(Perform& performer, uint8_t byte);
    void hook(Perform& performer, uint8_t byte);
    void esc_dispatch(Perform& performer, uint8_t byte);
    void enter_escape();

    void osc_start();
    void osc_put(uint8_t byte);
    void osc_boundary();
    void osc_end(Perform& performer, bool bell_terminated);
    bool osc_count_byte();

    State state_ = State::Ground;
    std::array<uint8_t, MAX_INTERMEDIATES> intermediates_{};
    std::size_t intermediate_count_ = 0;
    params::Params params_;
    uint16_t param_ = 0;
    bool ignoring_ = false;

    std::vector<uint8_t> osc_raw_;
    std::array<std::pair<std::size_t, std::size_t>, MAX_OSC_PARAMS> osc_params_{};
    std::size_t osc_num_params_ = 0;
    std::size_t osc_payload_ = 0;  // bytes counted against the cap
    std::size_t osc_cap_ = OSC_CAP;
    bool osc_dropped_ = false;

    std::array<uint8_t, 4> partial_{};
    std::size_t partial_len_ = 0;
};

}  // namespace vetch
