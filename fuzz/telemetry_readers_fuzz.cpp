// Arbitrary lines fed to every agent-file reader and to the telemetry record
// reader. Whatever they accept must be a valid record, and a valid record
// must survive the relay and a write and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/clock.hpp"
#include "mux_proto/telemetry.hpp"
#include "mux_proto/telemetry/claude.hpp"
#include "mux_proto/telemetry/codex.hpp"
#include "mux_proto/telemetry/relay.hpp"

namespace {

using namespace mux_proto::telemetry;

const std::string EPOCH = "eeeeeeeeeeeeeeee";
const Identity IDENTITY{"0123456789abcdef", "1111111111111111", "2222222222222222",
                        "3333333333333333", std::nullopt,       "aaaaaaaaaaaaaaaa"};

Stamp stamp(uint64_t sequence) {
    return Stamp{EPOCH, sequence, std::nullopt, 1'700'000'000'000, 0, 15000};
}

void check(const Telemetry& t) {
    if (!t.valid()) std::abort();
}

void check_round_trip(std::string_view line, std::optional<relay::Relay>& relay) {
    auto t = parse_telemetry(line);
    if (!t || !t->valid()) return;
    auto again = parse_telemetry(base::json::dump(to_json(*t)));
    if (!again || !(*again == *t)) std::abort();
    const auto now = base::MonoTime{} + std::chrono::hours(1);
    if (!relay) {
        relay = relay::Relay::create(*t, now);
        if (!relay) std::abort();
    } else if (!relay->replace_snapshot(*t, now) && relay->from_other_lifetime(*t)) {
        if (!relay->restart(*t, now)) std::abort();
    }
    if (auto snap = relay->snapshot(now)) check(*snap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto rollout = *codex::CodexRollout::create("sess-codex-1", IDENTITY, EPOCH);
    auto transcript = *claude::ClaudeTranscript::create("sess-claude-1", IDENTITY, EPOCH);
    auto status = *claude::ClaudeStatusline::create("sess-claude-1", IDENTITY, EPOCH);
    auto usage = *claude::ClaudeMessageUsage::create("sess-claude-1", IDENTITY, EPOCH);
    std::optional<relay::Relay> relay;

    uint64_t sequence = 0;
    bool first = true;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;
        ++sequence;
        const uint64_t at_ms = sequence * 700;

        if (first) {
            first = false;
            (void)rollout.confirm_session_meta(line);
        }
        (void)rollout.session_limits(line);
        if (auto got = rollout.observe("sess-codex-1", line, stamp(sequence), at_ms)) {
            check(got->telemetry);
        } else if (sequence % 5 == 0) {
            rollout.break_rate();
        }
        if (transcript.observe(line)) {
            if (auto snap = transcript.snapshot(stamp(sequence), at_ms)) check(*snap);
        }
        if (sequence % 7 == 0) transcript.break_rate();
        if (auto got = status.observe(line, stamp(sequence), at_ms)) check(*got);
        (void)usage.observe("sess-claude-1", line, stamp(sequence), at_ms);
        check_round_trip(line, relay);
    }
    return 0;
}
