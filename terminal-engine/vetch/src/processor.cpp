// Feeding a processor, and the held path of a synchronized update.
#include "vetch/processor.hpp"

#include <algorithm>
#include <cstring>

#include "performer.hpp"

namespace vetch::ansi {

namespace {

constexpr std::string_view SYNC_START = "\x1b[?2026h";
constexpr std::string_view SYNC_END = "\x1b[?2026l";
static_assert(SYNC_START.size() == 8 && SYNC_END.size() == 8);

}  // namespace

void Processor::advance(Handler& handler, std::span<const uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (state_.sync_state.deadline) {
            i += advance_sync(handler, bytes.subspan(i));
        } else {
            Performer performer(state_, handler);
            i += parser_.advance_until_stop(performer, bytes.subspan(i));
        }
    }
}

void Processor::end_sync(Handler& handler) {
    if (state_.sync_state.deadline) stop_sync(handler, std::nullopt);
}

// Holds `bytes` back, unless the update would grow past its limit. Scans
// the new bytes (and the seven before them, for a sequence split between
// pieces) for an update start, which moves the deadline, and the end.
// Gives how many bytes of `bytes` were consumed.
std::size_t Processor::advance_sync(Handler& handler, std::span<const uint8_t> bytes) {
    std::vector<uint8_t>& buffer = state_.sync_state.buffer;
    const std::size_t held = buffer.size();
    if (held + bytes.size() > SYNC_BUFFER_LIMIT) {
        stop_sync(handler, std::nullopt);
        Performer performer(state_, handler);
        return parser_.advance_until_stop(performer, bytes);
    }
    reserve_sync(held + bytes.size());
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());

    const std::size_t from = held > 7 ? held - 7 : 0;
    const std::size_t to = buffer.size() > 7 ? buffer.size() - 7 : 0;
    std::optional<std::size_t> last_start;
    for (std::size_t at = from; at < to; ++at) {
        const void* esc = std::memchr(buffer.data() + at, 0x1b, to - at);
        if (!esc) break;
        at = static_cast<std::size_t>(static_cast<const uint8_t*>(esc) - buffer.data());
        const std::string_view candidate(reinterpret_cast<const char*>(buffer.data() + at), 8);
        if (candidate == SYNC_START) {
            last_start = at;
            state_.sync_state.deadline = state_.clock->now() + SYNC_UPDATE_TIMEOUT;
        } else if (candidate == SYNC_END) {
            if (last_start) {
                stop_sync(handler, last_start);
                break;
            }
            // The update ends with its end sequence: what follows in this
            // piece is parsed as if it had come in a later one, so a new
            // update starting there is held like any other.
            const std::size_t end = at + SYNC_END.size();
            buffer.resize(end);
            stop_sync(handler, std::nullopt);
            return end - held;
        }
    }
    return bytes.size();
}

// Geometric growth from 4 KiB, never past the cap but always enough.
void Processor::reserve_sync(std::size_t needed) {
    std::vector<uint8_t>& buffer = state_.sync_state.buffer;
    if (buffer.capacity() >= needed) return;
    std::size_t capacity = std::max(buffer.capacity() * 2, needed);
    capacity = std::max(capacity, SYNC_BUFFER_MIN_CAPACITY);
    capacity = std::min(capacity, SYNC_BUFFER_MAX_CAPACITY);
    buffer.reserve(std::max(capacity, needed));
}

// Applies the held bytes (those before `keep_from` when given, which stay
// held with the update open), or all of them and ends the update.
void Processor::stop_sync(Handler& handler, std::optional<std::size_t> keep_from) {
    std::vector<uint8_t> buffer = std::move(state_.sync_state.buffer);
    const std::size_t apply = keep_from.value_or(buffer.size());
    {
        Performer performer(state_, handler);
        parser_.advance(performer, std::span(buffer.data(), apply));
    }
    if (keep_from) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(apply));
        state_.sync_state.buffer = std::move(buffer);
        return;
    }
    handler.unset_private_mode(PrivateMode::named(PrivateModeName::SyncUpdate));
    state_.sync_state.deadline.reset();
    buffer.clear();
    state_.sync_state.buffer = std::move(buffer);
}

}  // namespace vetch::ansi
