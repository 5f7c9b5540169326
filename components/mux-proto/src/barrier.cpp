#include "mux_proto/barrier.hpp"

#include <fmt/format.h>

#include "base/sha256.hpp"

namespace mux_proto::kp::barrier {

Digest digest_of(std::span<const uint8_t> blob) {
    return base::sha256(blob);
}

bool digest_matches(std::span<const uint8_t> blob, const Digest& digest) {
    const Digest actual = digest_of(blob);
    uint8_t diff = 0;
    for (size_t i = 0; i < actual.size(); ++i) diff |= uint8_t(actual[i] ^ digest[i]);
    return diff == 0;
}

Preparation make_preparation(uint64_t id, uint64_t event_seq, uint64_t offset, uint16_t cols,
                             uint16_t rows, uint16_t cell_width, uint16_t cell_height, Bytes blob) {
    Preparation p;
    p.id = id;
    p.event_seq = event_seq;
    p.offset = offset;
    p.digest = digest_of(blob);
    p.cols = cols;
    p.rows = rows;
    p.cell_width = cell_width;
    p.cell_height = cell_height;
    p.blob = std::move(blob);
    return p;
}

namespace {

// A digest as a bracketed list of its byte values in decimal.
std::string digest_text(const Digest& d) {
    return fmt::format("[{}]", fmt::join(d, ", "));
}

std::string exited_text(const std::optional<ExitStatus>& e) {
    if (!e) return "None";
    return fmt::format("Some(ExitStatus {{ code: {}, how: {} }})", e->code, e->how);
}

template <class T>
std::optional<std::string> differ(uint64_t pane, std::string_view field, const T& cut,
                                  const T& claim) {
    if (cut == claim) return std::nullopt;
    return fmt::format("pane {}: {} cut={} claim={}", pane, field, cut, claim);
}

}  // namespace

std::optional<std::string> claim_mismatch(const CutPane& cut, const ReadyClaim& claim) {
    const uint64_t p = cut.pane;
    const std::pair<std::string_view, std::pair<uint64_t, uint64_t>> numbers_head[] = {
        {"pane", {cut.pane, claim.pane}},
        {"incarnation", {cut.incarnation, claim.incarnation}},
        {"checkpoint_id", {cut.checkpoint.id, claim.checkpoint_id}},
    };
    for (const auto& [field, v] : numbers_head) {
        if (auto d = differ(p, field, v.first, v.second)) return d;
    }
    if (cut.checkpoint.digest != claim.checkpoint_digest) {
        return differ(p, "checkpoint_digest", digest_text(cut.checkpoint.digest),
                      digest_text(claim.checkpoint_digest));
    }
    const std::pair<std::string_view, std::pair<uint64_t, uint64_t>> numbers_tail[] = {
        {"applied_event_seq", {cut.event_seq, claim.applied_event_seq}},
        {"out_end", {cut.out_end, claim.out_end}},
        {"cols", {cut.cols, claim.cols}},
        {"rows", {cut.rows, claim.rows}},
        {"cell_width", {cut.cell_width, claim.cell_width}},
        {"cell_height", {cut.cell_height, claim.cell_height}},
    };
    for (const auto& [field, v] : numbers_tail) {
        if (auto d = differ(p, field, v.first, v.second)) return d;
    }
    if (cut.exited != claim.exited) {
        return differ(p, "exited", exited_text(cut.exited), exited_text(claim.exited));
    }
    if (auto d = differ(p, "answered_through", cut.answered_through, claim.answered_through)) {
        return d;
    }
    const uint64_t t = claim.settled_through;
    if (t < cut.answered_through) {
        return fmt::format("pane {}: settled_through claim={} below answered_through cut={}", p, t,
                           cut.answered_through);
    }
    if (t < cut.checkpoint.offset) {
        return fmt::format("pane {}: settled_through claim={} below checkpoint offset cut={}", p, t,
                           cut.checkpoint.offset);
    }
    if (t > cut.out_end) {
        return fmt::format("pane {}: settled_through claim={} above out_end cut={}", p, t,
                           cut.out_end);
    }
    return std::nullopt;
}

}  // namespace mux_proto::kp::barrier
