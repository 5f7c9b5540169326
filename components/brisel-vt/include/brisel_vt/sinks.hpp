// The sink a terminal state's shadow mirror reports to.
//
// While the mirror scans a chunk, ahead of the engine, `TeeSink` records
// where the chunk must be split (synchronized updates begin and end) and
// which answers go back to the program at which position (capability
// requests, status and notification queries), and collects the OSC events
// found. Only the positions and events of the chunk being scanned are kept;
// requests, OSC strings and the mirror itself carry over between chunks, so
// a sequence split across chunks reads as if it came whole.
//
// Answers are recorded only while `answer` is on; bytes another model has
// already answered are scanned with it off.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.hpp"
#include "brisel_vt/capability_request.hpp"
#include "brisel_vt/osc.hpp"
#include "brisel_vt/shadow.hpp"

namespace brisel_vt::term {

// The answer to an XTGETTCAP request text (hex names separated by ";"):
// one DCS per well-formed name, in request order; empty when no name was
// well-formed.
std::string answer_capability_request(std::string_view request);

class TeeSink final : public shadow::Sink {
public:
    // The most bytes a capability request collects; more abandons it.
    static constexpr size_t REQUEST_LIMIT = shadow::CapabilityRequest::LIMIT;

    struct Mark {
        enum class Kind : uint8_t { Begin, End, Reply };
        size_t pos;  // index in the chunk just past the sequence
        Kind kind;
        base::Bytes reply;  // Reply only
    };

    TeeSink() : osc_(osc::Interest{osc::Interest::TERMINAL}) {}

    void print(char32_t c) override;
    void execute_c1(char32_t c, size_t pos) override;
    void csi_dispatch(std::span<const uint8_t> intermediates, std::span<const uint16_t> params,
                      uint8_t final, size_t pos) override;
    // Only private mode switches matter here.
    bool wants_csi(std::span<const uint8_t> intermediates, uint8_t final) const override {
        return intermediates.size() == 1 && intermediates[0] == '?' &&
               (final == 'h' || final == 'l');
    }
    void esc_dispatch(std::span<const uint8_t> intermediates, uint8_t final, size_t pos) override;
    void osc_start() override { osc_.start(); }
    void osc_put(uint8_t b) override { osc_.put(b); }
    void osc_end(size_t pos) override;
    void dcs_hook(std::span<const uint8_t> intermediates, std::span<const uint16_t> params,
                  uint8_t final) override;
    void dcs_put(uint8_t b) override;
    void dcs_unhook(uint8_t ending, size_t pos) override;
    void escape_start() override;
    bool request_active() const override { return request_.active(); }
    void reset_request() override { request_.abandon(); }

    // Whether answers are recorded.
    bool answer = true;
    // The chunk's marks in position order, and its OSC events in stream
    // order; the owner empties both once the chunk is applied.
    std::vector<Mark> marks;
    std::vector<osc::OscEvent> events;

    // Private mode 9001 (win32 input), as the stream last set it.
    bool win32_input() const { return win32_input_; }
    // A capability request sent as text (C1 DCS + q ...) is in progress.
    bool request_open() const { return request_.active(); }

private:
    void reply(size_t pos, std::string_view bytes);

    osc::OscCollector osc_;
    shadow::CapabilityRequest request_;
    std::optional<std::string> dcs_buf_;  // an ESC P + q request being collected
    bool win32_input_ = false;
};

}  // namespace brisel_vt::term
