// The bytes the process's heap has handed out, from the allocator's own
// summary; none when it cannot tell.
#pragma once

#include <cstdint>
#include <optional>

namespace brisel_mux::serve::brain {

std::optional<uint64_t> heap_bytes();

}  // namespace brisel_mux::serve::brain
