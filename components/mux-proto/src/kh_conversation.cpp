#include "mux_proto/kh_conversation.hpp"

#include <cassert>
#include <optional>

#include <fmt/format.h>

namespace mux_proto::kh {

namespace {

bool same_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.size() != b.size()) return false;
    // Constant time over the bytes: the nonce is a secret of the hand-off.
    uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

std::string console_text(const ConsoleId& c) {
    return fmt::format("{} ({})", c.kind, c.sha);
}

}  // namespace

std::string no_common_version_words(uint16_t kh_min, uint16_t kh_max) {
    return fmt::format("no KH version in common: the successor speaks {}..={}, this keeper {}..={}",
                       kh_min, kh_max, LOWEST_VERSION, HIGHEST_VERSION);
}

std::string console_mismatch_words(const ConsoleId& successor, const ConsoleId& own) {
    return fmt::format(
        "the successor has ConPTY {} loaded and every pane here was made by {}; a pane is "
        "adopted only by the bundle that made it, and a new bundle applies to the panes made "
        "after a restart",
        console_text(successor), console_text(own));
}

std::string successor_record_words(const DecodeError& e) {
    return "the successor's record: " + e.message();
}

std::string held_unreadable_words(const DecodeError& e) {
    return "a held record that does not read: " + e.message();
}

std::string cannot_rebuild_words(std::string_view error) {
    return fmt::format("cannot rebuild its pseudoconsole: {}", error);
}

std::string pane_failure_words(uint64_t pane_id, std::string_view text) {
    return fmt::format("pane {}: {}", pane_id, text);
}

std::optional<std::string> adoption_refusal(const Pane& pane, const ConsoleId& own) {
    const std::pair<uint64_t, std::string_view> needed[] = {
        {pane.in_w, "input pipe"},
        {pane.out_r, "output pipe"},
        {pane.process, "child"},
        {pane.job, "job"},
    };
    for (const auto& [handle, what] : needed) {
        if (!handle_present(handle)) return fmt::format("no {} came", what);
    }
    if (pane.exited) return std::nullopt;  // an ended pane needs no pseudo-terminal
    if (!(pane.console == own)) {
        return fmt::format(
            "made by ConPTY {}, and this keeper has {} loaded; a pane is adopted only by the "
            "bundle that made it",
            console_text(pane.console), console_text(own));
    }
    if (!handle_present(pane.h_signal) || !handle_present(pane.h_pty_reference) ||
        !handle_present(pane.h_con_pty_process)) {
        return std::string(PTY_HANDLES_MISSING);
    }
    return std::nullopt;
}

void hold(Bytes& held, const kp::Record& record) {
    record.append_frame(held);
}

namespace {

struct HeldFrame {
    uint8_t kind;
    std::span<const uint8_t> payload;
};

// The frame at the front of `rest`, which then starts after it; nothing at
// the end, at a frame cut off by it, or at one over the brain-keeper limit.
std::optional<HeldFrame> next_held(Reader& rest) {
    auto head = rest.take(HEADER_LEN, "frame head");
    if (!head) return std::nullopt;
    Reader r(0, *head);
    (void)r.u32("stream");
    const uint8_t kind = *r.u8("kind");
    const uint32_t len = *r.u32("length");
    if (len > mw::MAX_PAYLOAD) return std::nullopt;
    auto payload = rest.take(len, "payload");
    if (!payload) return std::nullopt;
    return HeldFrame{kind, *payload};
}

}  // namespace

HeldRecords split_held(std::span<const uint8_t> held) {
    // Counted first: a record in memory is many times the size of a short
    // frame, so room for them is made once rather than doubled as they come.
    // Frames of kinds no brain-keeper reader knows make no record.
    size_t known = 0;
    for (Reader rest(0, held); auto frame = next_held(rest);) {
        if (kp::direction(frame->kind)) ++known;
    }
    HeldRecords out;
    out.records.reserve(known);
    Reader rest(0, held);
    while (auto frame = next_held(rest)) {
        auto record = kp::Record::decode(frame->kind, frame->payload);
        if (!record) {
            out.unreadable.push_back(record.error());
        } else if (*record) {
            out.records.push_back(std::move(**record));
        }
    }
    return out;
}

// ---- The old keeper ----

HandingSide::HandingSide(Bytes nonce, uint32_t successor_pid, ConsoleId own)
    : nonce_(std::move(nonce)), successor_pid_(successor_pid), own_(std::move(own)) {}

tl::unexpected<std::string> HandingSide::end(std::string words) {
    phase_ = Phase::Failed;
    return base::fail_with(std::move(words));
}

base::Result<uint16_t, std::string> HandingSide::greet(const Record& first) {
    assert(phase_ == Phase::AwaitingHello);
    const Hello* h = first.get<Hello>();
    if (!h) return end(std::string(FIRST_NOT_HELLO));
    if (h->nonce.size() != NONCE_LEN || !same_bytes(h->nonce, nonce_) || h->pid != successor_pid_) {
        return end(std::string(NOT_OUR_SUCCESSOR));
    }
    const auto agreed = kp::negotiate(h->kh_min, h->kh_max, HIGHEST_VERSION);
    if (!agreed) return end(no_common_version_words(h->kh_min, h->kh_max));
    if (!(h->console == own_)) return end(console_mismatch_words(h->console, own_));
    agreed_ = *agreed;
    phase_ = Phase::Greeted;
    return agreed_;
}

Bytes HandingSide::send_panes(Manifest manifest, std::span<const Pane> panes) {
    assert(phase_ == Phase::Greeted);
    manifest.kh = agreed_;
    manifest.panes = saturate_u32(panes.size());
    Bytes out;
    Record(std::move(manifest)).append_frame(out);
    for (const Pane& p : panes) append_pane_frame(out, p);
    sent_ = saturate_u32(panes.size());
    phase_ = Phase::PanesSent;
    return out;
}

base::Result<void, std::string> HandingSide::reply(const Record& record) {
    assert(phase_ == Phase::PanesSent);
    if (const Taken* t = record.get<Taken>()) {
        if (t->panes != sent_) {
            return end(fmt::format("the successor took {} of {} panes", t->panes, sent_));
        }
        phase_ = Phase::Taken;
        return {};
    }
    if (const Failed* f = record.get<Failed>()) return end("the successor failed: " + f->words);
    return end(fmt::format("the successor said {}, not Taken", kind_text(record.kind())));
}

Bytes HandingSide::commit(Bytes held) {
    assert(phase_ == Phase::Taken);
    phase_ = Phase::CommitSent;
    return Record(Commit{std::move(held)}).to_frame();
}

base::Result<void, std::string> HandingSide::ready(const Record& record) {
    assert(phase_ == Phase::CommitSent);
    if (record.get<Ready>()) {
        phase_ = Phase::Done;
        return {};
    }
    if (const Failed* f = record.get<Failed>()) return end("the successor failed: " + f->words);
    return end(fmt::format("the successor said {}, not Ready", kind_text(record.kind())));
}

std::string HandingSide::hung_up() {
    return end(std::string(SUCCESSOR_HUNG_UP)).value();
}

std::string HandingSide::unreadable(const DecodeError& e) {
    return end(successor_record_words(e)).value();
}

// ---- The successor ----

TakingSide::TakingSide(Bytes nonce, uint32_t pid, std::string keeper_version, ConsoleId own)
    : nonce_(std::move(nonce)),
      pid_(pid),
      keeper_version_(std::move(keeper_version)),
      own_(std::move(own)) {}

tl::unexpected<std::string> TakingSide::end(std::string words) {
    phase_ = Phase::Failed;
    return base::fail_with(std::move(words));
}

Record TakingSide::hello() {
    assert(phase_ == Phase::Dialled);
    phase_ = Phase::HelloSent;
    return Hello{nonce_, pid_, keeper_version_, LOWEST_VERSION, HIGHEST_VERSION, own_};
}

base::Result<const Manifest*, std::string> TakingSide::manifest(const Record& record) {
    assert(phase_ == Phase::HelloSent);
    if (const Refused* r = record.get<Refused>()) {
        return end("refused: " + r->words);
    }
    const Manifest* m = record.get<Manifest>();
    if (!m) {
        return end(fmt::format("the keeper handing over sent {} first", kind_text(record.kind())));
    }
    manifest_ = *m;
    left_ = m->panes;
    phase_ = left_ == 0 ? Phase::PanesRead : Phase::ReadingPanes;
    return &*manifest_;
}

base::Result<Pane, std::string> TakingSide::pane(Record record) {
    assert(phase_ == Phase::ReadingPanes && left_ > 0);
    Pane* p = record.get<Pane>();
    if (!p) return end(std::string(NOT_A_PANE));
    --left_;
    ++read_;
    if (left_ == 0) phase_ = Phase::PanesRead;
    return std::move(*p);
}

void TakingSide::pane_failed(uint64_t pane_id, std::string_view text) {
    if (!failure_) failure_ = pane_failure_words(pane_id, text);
}

Record TakingSide::answer() {
    assert(phase_ == Phase::PanesRead);
    if (failure_) {
        phase_ = Phase::Failed;
        return Failed{*failure_};
    }
    phase_ = Phase::Answered;
    return Taken{read_};
}

base::Result<HeldRecords, std::string> TakingSide::commit(const Record& record) {
    assert(phase_ == Phase::Answered);
    const Commit* c = record.get<Commit>();
    if (!c) {
        return end(
            fmt::format("the keeper handing over sent {}, not Commit", kind_text(record.kind())));
    }
    phase_ = Phase::Committed;
    return split_held(c->held);
}

Record TakingSide::ready() {
    assert(phase_ == Phase::Committed);
    phase_ = Phase::Serving;
    return Ready{};
}

std::string TakingSide::hung_up() {
    return end(std::string(KEEPER_HUNG_UP)).value();
}

}  // namespace mux_proto::kh
