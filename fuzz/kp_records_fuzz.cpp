// Brain-keeper records from arbitrary bytes: the first byte is the kind, the
// rest the payload. Whatever decodes encodes back to a payload that decodes
// to the same record, and its frame is exactly head plus payload. No decode
// holds more than a small multiple of its payload, whatever counts it claims.
#include <cstdint>
#include <cstdlib>

#include "memory_budget.hpp"
#include "mux_proto/barrier.hpp"
#include "mux_proto/kp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace mux_proto;
    if (size == 0) return 0;
    const std::span<const uint8_t> payload(data + 1, size - 1);
    auto r = fuzz_budget::within(payload.size(), fuzz_budget::BINARY,
                                 [&] { return kp::Record::decode(data[0], payload); });
    if (!r) {
        if (r.error().kind() != data[0] || r.error().message().empty()) std::abort();
        return 0;
    }
    if (!*r) {
        if (data[0] < kp::FIRST_SKIPPABLE_KIND) std::abort();
        return 0;
    }
    const kp::Record& record = **r;
    if (record.kind() != data[0] || !kp::direction(data[0])) std::abort();
    const Bytes again = record.payload();
    auto back = kp::Record::decode(record.kind(), again);
    if (!back || !*back || !(**back == record)) std::abort();
    if (record.to_frame().size() != HEADER_LEN + again.size()) std::abort();

    // Claims and cuts that decode can be compared without fault.
    if (const auto* ready = record.get<kp::Ready>()) {
        kp::CutPane cut;
        for (const auto& c : ready->claims) (void)kp::barrier::claim_mismatch(cut, c);
    }
    return 0;
}
