#include <malloc.h>

#include "os/heap.hpp"

namespace brisel_mux::os {

uint64_t heap_allocated() {
    struct mallinfo2 info = ::mallinfo2();
    return static_cast<uint64_t>(info.uordblks) + static_cast<uint64_t>(info.hblkhd);
}

void optimize_heaps() {
    ::malloc_trim(0);
}

}  // namespace brisel_mux::os
