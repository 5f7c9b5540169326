// Hellos and control messages from arbitrary bytes. The first byte picks the
// reader; the rest is the JSON payload. Whatever reads must write JSON that
// reads back to the same value, and agreeing with it or refusing its verb
// must not fail. No reader holds more than a small multiple of its payload.
#include <cstdint>
#include <cstdlib>

#include "memory_budget.hpp"
#include "mux_proto/ctrl.hpp"
#include "mux_proto/hello.hpp"

namespace {

using namespace mux_proto;

template <class T>
void check_round_trip(std::span<const uint8_t> payload) {
    auto v = fuzz_budget::within(payload.size(), fuzz_budget::JSON,
                                 [&] { return T::from_json(payload); });
    if (!v) {
        if (v.error().tag() != DecodeError::Tag::BadJson) std::abort();
        return;
    }
    auto back = T::from_json(v->to_json());
    if (!back || *back != *v) std::abort();
}

void check_hello(std::span<const uint8_t> payload) {
    check_round_trip<hello::ClientHello>(payload);
    check_round_trip<hello::ServerHello>(payload);
    if (auto h = hello::ClientHello::from_json(payload)) {
        auto a = hello::agree(hello::PROTO, h->features, h->proto, h->features);
        if (a && a->features != h->features) std::abort();
        if (!a && a.error().text().empty()) std::abort();
    }
}

void check_ctrl(std::span<const uint8_t> payload) {
    check_round_trip<ctrl::CtrlMessage>(payload);
    auto m = ctrl::CtrlMessage::from_json(payload);
    if (!m) return;
    if (const auto* req = m->get_if<ctrl::Request>()) {
        const ctrl::CtrlMessage refusal = ctrl::Response::unknown_verb(*req);
        auto back = ctrl::CtrlMessage::from_json(refusal.to_json());
        if (!back || *back != refusal) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> payload(data + 1, size - 1);
    if (data[0] & 1) {
        check_ctrl(payload);
    } else {
        check_hello(payload);
    }
    return 0;
}
