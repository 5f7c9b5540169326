// What the readers of agents' files share: the agent versions whose file
// formats they know, and the mark of a reader's last accepted call.
//
// A file written by another version is not read. A reader says so in the log
// once, the first time it meets such a file, not for every line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/json.hpp"

namespace mux_proto::telemetry {

// "cli_version" of a codex rollout's session header.
inline constexpr std::array<std::string_view, 4> CODEX_CLI_VERSIONS = {
    "0.160.0", "0.161.0", "0.162.0", "0.162.0-alpha.17.2"};

// "version" of a claude transcript's assistant lines.
inline constexpr std::array<std::string_view, 2> CLAUDE_CODE_VERSIONS = {"2.1.63", "2.1.294"};

// An agent's four token counters; each absent when the file did not give a
// usable one. Input includes the cached tokens.
struct TokenCounters {
    std::optional<uint64_t> input;
    std::optional<uint64_t> output;
    std::optional<uint64_t> cache_read;
    std::optional<uint64_t> cache_write;
    friend bool operator==(const TokenCounters&, const TokenCounters&) = default;
};

// The stamp sequence and clock of a reader's last accepted call; a later
// call must be strictly ahead in both.
struct CallMark {
    uint64_t sequence = 0;
    uint64_t at_ms = 0;
    friend bool operator==(const CallMark&, const CallMark&) = default;
};

inline constexpr std::string_view VERSION_LOG_TARGET = "mux_proto::telemetry";

// One reader's check of the writer version of its file.
class VersionGate {
public:
    VersionGate(std::string_view file_kind, std::span<const std::string_view> known)
        : file_kind_(file_kind), known_(known) {}

    // Whether `version` is a text on the list. The first refusal is logged
    // as a warning naming the file kind and the version met.
    bool admits(const base::json::Json& version);

private:
    std::string_view file_kind_;
    std::span<const std::string_view> known_;
    bool warned_ = false;
};

}  // namespace mux_proto::telemetry
