// Frames and magic lines from arbitrary bytes: the reader never reads past
// its source, never takes a payload over its limit, never holds more than
// that limit whatever length a head claims, and what it gives encodes back to
// the bytes it consumed.
#include <cassert>
#include <cstdint>
#include <cstdlib>

#include "memory_budget.hpp"
#include "mux_proto/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t limit = data[0] * 64;  // small limits reach the over-limit path
    std::span<const uint8_t> rest(data + 1, size - 1);

    base::SliceSource magic_src(rest);
    (void)mux_proto::read_magic(magic_src, mux_proto::MAGIC_KP, mux_proto::MAGIC_SCAN_LIMIT_PEER);

    base::SliceSource src(rest);
    for (;;) {
        const size_t before = src.remaining().size();
        auto f = fuzz_budget::within(limit, 1, [&] { return mux_proto::read_frame(src, limit); });
        if (!f || !*f) break;
        if ((*f)->payload.size() > limit) std::abort();
        auto again = mux_proto::encode_frame((*f)->stream, (*f)->kind, (*f)->payload);
        if (again.size() != before - src.remaining().size()) std::abort();
    }
    return 0;
}
