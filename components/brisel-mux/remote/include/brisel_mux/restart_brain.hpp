// Whether a process is the brain of an instance, judged from its arguments
// and environment before it is ended: a keeper, a pane's program, another
// instance's brain or a stranger that reused the pid is left alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace brisel_mux::restart_brain {

class Verdict {
public:
    enum Value : uint8_t { Brain = 0, NotBrain = 1, OtherInstance = 2, Hidden = 3 };

    constexpr Verdict(Value v) : value_(v) {}  // NOLINT: a verdict reads as its value
    constexpr operator Value() const { return value_; }

    // The sentence that tells this verdict about process `pid`.
    std::string words(uint32_t pid, std::string_view instance) const;

private:
    Value value_;
};

// NUL-separated lists: every entry followed by one NUL byte.
struct ProcArgs {
    std::string arguments;
    std::string environment;
    friend bool operator==(const ProcArgs&, const ProcArgs&) = default;
};

// The arguments and environment of a KERN_PROCARGS2 block (argument count
// in the machine's byte order, executable path, NUL padding, arguments,
// environment); none when the block is cut short or counts no argument.
std::optional<ProcArgs> split_procargs2(std::span<const uint8_t> block);

// Brain, NotBrain or OtherInstance.
Verdict judge(std::string_view arguments, std::string_view environment, std::string_view instance);

// As `judge`, and Hidden for a serve process that shows no environment.
Verdict judge_procargs2(std::span<const uint8_t> block, std::string_view instance);

}  // namespace brisel_mux::restart_brain
