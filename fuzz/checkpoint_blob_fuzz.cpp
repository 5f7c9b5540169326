// Arbitrary bytes as a checkpoint blob. The readers allocate nothing and
// hand out only ranges inside the blob; whatever the gate lets through is
// a version 3 blob or an approximated version 2 blob of a usable size, and
// writing its sections again gives back the very same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>

#include "brisel_mux/serve/checkpoint.hpp"
#include "test_support/alloc_watch.hpp"

namespace {

using namespace brisel_mux::serve::checkpoint;

void check(bool ok) {
    if (!ok) std::abort();
}

bool inside(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> blob(data, size);

    std::optional<DecodedCheckpoint> decoded;
    std::optional<std::span<const uint8_t>> hidden;
    bool approx = false;
    const size_t held = test_support::peak_of([&] {
        decoded = decode(blob);
        hidden = hidden_state(blob);
        approx = approximated(blob);
    });
    check(held == 0);

    if (decoded) check(inside(decoded->terminal, blob));
    if (hidden) {
        check(size >= V3_HEADER && blob[4] == 3 && !hidden->empty());
        check(inside(*hidden, blob) && hidden->data() + hidden->size() == data + size);
    }
    if (approx) check(size >= 14 && (blob[4] == 2 || blob[4] == 3));

    const Gate gate = for_upgrade(blob);
    if (std::holds_alternative<std::monostate>(gate)) {
        check(size == 0);
        return 0;
    }
    if (const auto* why = std::get_if<std::string>(&gate)) {
        check(!why->empty());
        return 0;
    }
    const auto& d = std::get<DecodedCheckpoint>(gate);
    check(decoded && d.terminal.data() == decoded->terminal.data() &&
          d.terminal.size() == decoded->terminal.size());
    check(d.cols >= 2 && d.rows >= 1);

    brisel_vt::serialize::Snapshot snap;
    snap.bytes.assign(d.terminal.begin(), d.terminal.end());
    snap.columns = d.cols;
    snap.lines = d.rows;
    if (approx) snap.approximations.push_back({});
    base::Result<base::Bytes, std::string> again = base::Bytes{};
    if (blob[4] == 3) {
        check(hidden.has_value());
        brisel_vt::term::TermCheckpoint ck{std::move(snap),
                                           base::Bytes(hidden->begin(), hidden->end())};
        again = encode_checkpoint(ck);
    } else {
        check(blob[4] == 2 && approx && !hidden);
        again = encode_vt(snap);
    }
    check(again && std::equal(again->begin(), again->end(), blob.begin(), blob.end()));
    return 0;
}
