// The greeting that opens the link to the keeper: the brain dials the
// keeper's socket, sends its magic line and its Hello, and gets the keeper's
// Welcome. Start-up attaches once; the keeper reader attaches again to a
// successor keeper after a keeper hand-off.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "mux_proto/kp.hpp"
#include "os/pipe.hpp"

namespace brisel_mux::serve::run {

inline constexpr std::string_view BRAIN_VERSION = "0.3.5";

struct Attached {
    std::shared_ptr<os::pipe::PipeConn> conn;
    mux_proto::kp::Welcome welcome;
};

struct AttachLimits {
    // How long a keeper that still serves another brain is asked again.
    std::chrono::milliseconds refused_for{5000};
    std::chrono::milliseconds retry_pause{100};
    // How long the socket is dialled while it is missing or its backlog full.
    std::chrono::milliseconds connect_for{10000};
};

// The connection and the Welcome, or the error as one sentence.
base::Result<Attached> attach(const std::string& keeper_pipe, std::span<const uint8_t> token,
                              std::span<const uint8_t> candidacy,
                              base::Clock& clock = base::SystemClock::instance(),
                              const AttachLimits& limits = {});

// A record as a log line or an error shows it: its kind and its fields,
// byte strings by their length.
std::string describe(const mux_proto::kp::Record& record);

// The keeper build a log line names: "not named" for none, else the first
// eight bytes when more follow and the ninth starts a character, else all.
std::string build_text(std::string_view keeper_sha);

}  // namespace brisel_mux::serve::run
