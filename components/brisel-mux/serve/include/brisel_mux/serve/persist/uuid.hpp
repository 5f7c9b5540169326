// Instance uuids.
//
// Every multiplexer instance names its stored state with a random
// (version 4) uuid, written in the usual lower-case 8-4-4-4-12 form. The
// text is only compared, never parsed back.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace brisel_mux::serve::persist {

// A fresh uuid from the system's cryptographic random source; fails only
// when that source does.
base::Result<std::string> new_uuid();

// The version 4 uuid made of `random`: the version and variant bits are set
// over the bytes, the rest is kept.
std::string uuid_v4_text(std::array<uint8_t, 16> random);

}  // namespace brisel_mux::serve::persist
