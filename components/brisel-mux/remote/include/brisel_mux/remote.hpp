// Everything the deck hands a far Linux machine as text: the pinned builds,
// the build a machine needs, the folder a build lives in, and the one-line
// POSIX scripts that start, deploy, restart and forget builds there.
//
// Every function is pure. Nothing but fixed script text, a well-formed
// SHA-256 digest, a decimal pid or a safe word is ever written into a
// script; whatever else would have to be is refused (none).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace brisel_mux::remote {

inline constexpr std::string_view TRIPLE_X86_64 = "x86_64-unknown-linux-musl";
inline constexpr std::string_view TRIPLE_AARCH64 = "aarch64-unknown-linux-musl";

// The builds this deck carries; a release writes its own digests here.
extern const std::string_view BUILTIN_PINS;

struct Build {
    std::string triple;
    std::string sha256;  // lower case when read by `parse_pins`

    // Whether the digest is exactly 64 hexadecimal digits (either case).
    bool well_formed() const;
    friend bool operator==(const Build&, const Build&) = default;
};

// Non-empty, and only ASCII letters, digits, "+", "-", "." and "_".
bool safe_word(std::string_view text);

// The pins text: "<triple> <sha256>" lines; "#" comments and blank lines
// skipped. The first bad line fails the whole text.
base::Result<std::vector<Build>, std::string> parse_pins(std::string_view text);

// The build triple for a machine's "uname -sm" text.
std::optional<std::string_view> triple_for(std::string_view uname);

// "VERSION-SHORT", SHORT the digest's first 8 characters.
std::string dir_name(std::string_view version, std::string_view sha256);

// Installs the build that arrives on standard input, after its digest matched.
std::optional<std::string> deploy_script(std::string_view version, const Build& build);

// Becomes the installed build's "attach --stdio" when one fits the machine
// and is intact, else says which machine needs one. Never refused: builds
// that cannot be written are left out, and an unsafe instance leaves out
// the start, so that the stub can only say what it needs.
std::string stub(std::string_view version, std::span<const Build> builds,
                 std::string_view instance);

std::optional<std::string> restart_brain_script(std::string_view version, const Build& build,
                                                std::string_view instance, uint32_t pid);

// Stops the idle multiplexer of `instance` and removes every build.
std::optional<std::string> forget_script(std::string_view instance);

// What the first line a far helper printed says.
struct Greeting {
    enum class Kind { Serves, Needs, Other };
    Kind kind = Kind::Other;
    std::string needs;  // the machine's uname text, for Needs
    friend bool operator==(const Greeting&, const Greeting&) = default;
};
Greeting greeting(std::string_view line);

}  // namespace brisel_mux::remote
