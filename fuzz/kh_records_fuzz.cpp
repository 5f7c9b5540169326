// Hand-off records and conversations from arbitrary bytes.
//
// The first byte picks the kind of one record decoded from the rest, which
// must round-trip when it decodes. The same bytes are then read as a stream
// of hand-off frames fed to a successor's state machine in its own order, and
// as the held brain-keeper frames of a Commit. No decode holds more than a
// small multiple of the bytes it was given.
#include <cstdint>
#include <cstdlib>

#include "memory_budget.hpp"
#include "mux_proto/kh_conversation.hpp"

namespace {

using namespace mux_proto;

void drive_successor(std::span<const uint8_t> wire) {
    kh::TakingSide next(Bytes(kh::NONCE_LEN, 1), 42, "fuzz", kh::ConsoleId{});
    next.hello();
    base::SliceSource src(wire);
    while (next.phase() != kh::TakingSide::Phase::Failed &&
           next.phase() != kh::TakingSide::Phase::Serving) {
        if (next.phase() == kh::TakingSide::Phase::PanesRead) {
            next.answer();
            continue;
        }
        if (next.phase() == kh::TakingSide::Phase::Committed) {
            next.ready();
            continue;
        }
        auto f = read_frame(src, kh::MAX_PAYLOAD);
        if (!f || !*f) return;
        auto rec = fuzz_budget::within((*f)->payload.size(), fuzz_budget::BINARY,
                                       [&] { return kh::Record::from_frame(**f); });
        if (!rec) return;
        switch (next.phase()) {
            case kh::TakingSide::Phase::HelloSent:
                (void)next.manifest(*rec);
                break;
            case kh::TakingSide::Phase::ReadingPanes:
                if (auto p = next.pane(std::move(*rec))) {
                    if (auto why = kh::adoption_refusal(*p, kh::ConsoleId{})) {
                        next.pane_failed(p->pane_id, *why);
                    }
                }
                break;
            case kh::TakingSide::Phase::Answered:
                (void)next.commit(*rec);
                break;
            default:
                return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> payload(data + 1, size - 1);
    auto r = fuzz_budget::within(payload.size(), fuzz_budget::BINARY,
                                 [&] { return kh::Record::decode(data[0], payload); });
    if (r) {
        const Bytes again = r->payload();
        auto back = kh::Record::decode(r->kind(), again);
        if (!back || !(*back == *r)) std::abort();
    } else if (r.error().kind() != data[0]) {
        std::abort();
    }
    drive_successor(payload);
    (void)fuzz_budget::within(payload.size(), fuzz_budget::HELD,
                              [&] { return kh::split_held(payload); });
    return 0;
}
