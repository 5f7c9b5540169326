// The process heap: how much it holds and giving freed memory back.
#pragma once

#include <cstdint>

namespace brisel_mux::os {

// Bytes the allocator has handed out and not yet had back, as the allocator
// counts them (small blocks and large mapped ones together). A figure for
// reports, not an exact measure: allocators of tools such as sanitizers keep
// their own books and may show 0 here.
uint64_t heap_allocated();

// Asks the allocator to give memory it holds but no longer uses back to the
// system. Costs a walk of every heap, so callers pace it; its outcome is not
// reported.
void optimize_heaps();

}  // namespace brisel_mux::os
