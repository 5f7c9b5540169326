// The object a terminal's owner feeds bytes into: the parser, plus what must
// survive between sequences (the last printed character for REP and the
// synchronized-update state).
//
// Synchronized updates (DEC private mode 2026). A processor built with a
// clock holds an update back: after CSI ? 2026 h every byte is kept, not
// parsed, until the exact end sequence CSI ? 2026 l arrives, the owner calls
// `end_sync` (it asks `sync_timeout` and calls it once the deadline has
// passed), or the held bytes would pass SYNC_BUFFER_LIMIT. A processor built
// without a clock never holds anything: an update start only ends the
// current parsing pass, which resumes at the next byte.
//
// Not thread-safe; the owner serialises `advance`, `end_sync` and
// `sync_timeout`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "vetch/handler.hpp"
#include "vetch/parser.hpp"

namespace vetch::ansi {

// How long an update may hold the screen back after its last start.
inline constexpr std::chrono::milliseconds SYNC_UPDATE_TIMEOUT{150};
// The most bytes an update holds; more ends it at once.
inline constexpr std::size_t SYNC_BUFFER_LIMIT = 0x1ffffe;
// The held-byte buffer never grows past this capacity.
inline constexpr std::size_t SYNC_BUFFER_MAX_CAPACITY = 0x200000;
inline constexpr std::size_t SYNC_BUFFER_MIN_CAPACITY = 4096;

struct SyncState {
    // Set while an update is held; only ever set when there is a clock.
    std::optional<base::MonoTime> deadline;
    std::vector<uint8_t> buffer;
};

struct ProcessorState {
    std::optional<char32_t> preceding_char;
    SyncState sync_state;
    // The deadline holder's clock; none for a processor that never holds.
    const base::Clock* clock = nullptr;
};

class Processor {
public:
    // Never holds synchronized updates (the brain's terminal state).
    Processor() = default;
    // Holds synchronized updates for up to SYNC_UPDATE_TIMEOUT after their
    // last start (the deck's projection). `clock` must outlive the processor.
    explicit Processor(const base::Clock& clock) { state_.clock = &clock; }

    // Feeds one chunk; every byte is consumed (parsed, or held back while an
    // update is open).
    void advance(Handler& handler, std::span<const uint8_t> bytes);
    void advance(Handler& handler, std::string_view bytes) {
        advance(handler, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }

    // Ends an open update now and applies what it held.
    void end_sync(Handler& handler);

    // When the open update must end, or none when nothing is held.
    std::optional<base::MonoTime> sync_timeout() const { return state_.sync_state.deadline; }

    const ProcessorState& state() const { return state_; }
    const Parser& parser() const { return parser_; }

private:
    std::size_t advance_sync(Handler& handler, std::span<const uint8_t> bytes);
    void stop_sync(Handler& handler, std::optional<std::size_t> keep_from);
    void reserve_sync(std::size_t needed);

    Parser parser_;
    ProcessorState state_;
};

}  // namespace vetch::ansi
