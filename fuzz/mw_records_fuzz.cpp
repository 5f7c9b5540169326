// Client-brain records from arbitrary bytes. The first byte is a record kind
// and the rest its payload; then the same bytes are read as a stream of
// frames. Whatever decodes must encode to a payload that decodes to the same
// record, and an OPEN payload that reads must survive its own JSON. No decode
// holds more than a small multiple of its payload.
#include <cstdint>
#include <cstdlib>

#include "memory_budget.hpp"
#include "mux_proto/frame.hpp"
#include "mux_proto/mw.hpp"

namespace {

using mux_proto::mw::Open;
using mux_proto::mw::Record;

void check_record(uint8_t kind, std::span<const uint8_t> payload) {
    auto r = fuzz_budget::within(payload.size(), fuzz_budget::BINARY,
                                 [&] { return Record::decode(kind, payload); });
    if (!r) {
        if (r.error().kind() != kind || r.error().message().empty()) std::abort();
        return;
    }
    if (!*r) {
        if (kind < mux_proto::mw::kind::FIRST_SKIPPABLE) std::abort();
        return;
    }
    const Record& rec = **r;
    if (rec.kind() != kind) std::abort();
    auto again = Record::decode(kind, rec.payload());
    if (!again || !*again || **again != rec) std::abort();

    if (kind == mux_proto::mw::kind::OPEN) {
        auto open = fuzz_budget::within(payload.size(), fuzz_budget::JSON,
                                        [&] { return Open::from_json(payload); });
        if (open) {
            auto back = Open::from_json(open->to_json());
            if (!back || *back != *open) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    check_record(data[0], std::span<const uint8_t>(data + 1, size - 1));

    base::SliceSource src(std::span<const uint8_t>(data, size));
    for (;;) {
        auto f = mux_proto::read_frame(src, mux_proto::mw::MAX_PAYLOAD);
        if (!f || !*f) break;
        check_record((*f)->kind, (*f)->payload);
    }
    return 0;
}
