// A capability request (XTGETTCAP) sent in text: the C1 control DCS, "+q",
// hexadecimal names separated by ";", and ST or ESC \. The shadow mirror
// shows a C1 control only as a character, so this form is recognised one
// character at a time; the ESC P form reaches a sink as a DCS string and
// needs no tracker.
//
// The terminal state's sink answers the requests this tracker hands back; a
// stand-alone scanner's sink only asks whether one is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace brisel_vt::shadow {

class CapabilityRequest {
public:
    // The most bytes a request collects; one more abandons it.
    static constexpr size_t LIMIT = 1024;

    // A request is being recognised or collected.
    bool active() const { return phase_ != Phase::Idle; }

    // After DCS a "+" and then a "q" start collecting; while collecting,
    // hexadecimal digits (either case) and ";" are kept. Any other
    // character abandons the request.
    void print(char32_t c);
    // DCS starts recognising afresh; ST ends a request being collected and
    // gives its text; any other control abandons the request.
    std::optional<std::string> c1(char32_t control);
    // An ESC while collecting may open the ending ESC \; an ESC at any
    // other point abandons the request.
    void escape_start();
    // The final byte of an escape sequence: "\" after an `escape_start`
    // while collecting ends the request and gives its text. Every final
    // leaves the tracker idle.
    std::optional<std::string> escape_final(uint8_t final);
    void abandon() { phase_ = Phase::Idle; }

private:
    enum class Phase : uint8_t { Idle, DcsSeen, PlusSeen, Collecting, EscSeen };

    Phase phase_ = Phase::Idle;
    std::string text_;
};

}  // namespace brisel_vt::shadow
