#include <malloc.h>

#include "heap_bytes.hpp"

namespace brisel_mux::serve::brain {

std::optional<uint64_t> heap_bytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<uint64_t>(info.uordblks) + static_cast<uint64_t>(info.hblkhd);
}

}  // namespace brisel_mux::serve::brain
