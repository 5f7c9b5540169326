// Small facts and services of the system: who we are and random bytes.
// Tokens and digests are written as hexadecimal text with `base::to_hex`.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace brisel_mux::os {

// The text that identifies the current user in endpoint names. On this
// system it is the effective user id in decimal.
base::Result<std::string> user_sid();

// The effective user id; connections from any other uid are refused.
uint32_t current_uid();

// Fills `buf` entirely from the kernel's cryptographic generator, or fails.
// An empty buffer succeeds at once.
base::Status random_bytes(std::span<uint8_t> buf);

}  // namespace brisel_mux::os
