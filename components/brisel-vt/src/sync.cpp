// Synchronized updates: a program brackets a redraw with CSI ? 2026 h and
// CSI ? 2026 l so that nobody sees half a frame. The bytes in between are
// held back from the terminal and applied in one pass when the update ends,
// grows too large or expires. Where an update ends is always a byte of the
// stream, so two models fed the same stream agree on it; the deadline only
// decides at which byte the owner ends it.
#include "brisel_vt/vt_term.hpp"

namespace brisel_vt::term {

// Applies the held bytes and then `further` (which continues them), with
// the deferred replies placed at their offsets among the terminal's own.
void VtTerm::apply_update(std::span<const uint8_t> further, uint64_t further_offset,
                          FeedResult& out) {
    SyncHold hold = std::move(*sync_);
    sync_.reset();
    // The buffer keeps its allocation for the next update.
    base::Bytes held = std::move(held_);
    held_.clear();
    size_t next = 0;
    apply_with_replies(held, hold.started_at, hold.replies, next, out);
    apply_with_replies(further, further_offset, hold.replies, next, out);
    held.clear();
    held_ = std::move(held);
}

void VtTerm::apply_with_replies(std::span<const uint8_t> bytes, uint64_t offset,
                                std::vector<SyncHold::Reply>& replies, size_t& next,
                                FeedResult& out) {
    size_t done = 0;
    const uint64_t end = offset + bytes.size();
    for (; next < replies.size() && replies[next].offset <= end; ++next) {
        SyncHold::Reply& r = replies[next];
        if (r.offset < offset) continue;
        const size_t upto = size_t(r.offset - offset);
        if (upto > done) apply_direct(bytes.subspan(done, upto - done), out);
        done = std::max(done, upto);
        if (answering_) add_reply(out, r.bytes);
    }
    if (done < bytes.size()) apply_direct(bytes.subspan(done), out);
}

FeedResult VtTerm::end_sync() {
    FeedResult out;
    if (sync_) {
        const bool answer = !answered_through_ || sync_->started_at >= *answered_through_;
        set_answering(answer);
        apply_update({}, fed_, out);
        set_answering(true);
    }
    finish(out);
    return out;
}

FeedResult VtTerm::skip_to(uint64_t offset) {
    FeedResult out = end_sync();
    if (offset > fed_) {
        fed_ = offset;
        finish(out);
    }
    return out;
}

std::optional<FeedResult> VtTerm::end_sync_if_due(base::MonoTime now) {
    if (authoritative_replay_ || !sync_ || now < sync_->deadline) return std::nullopt;
    return end_sync();
}

base::Result<FeedResult> VtTerm::apply_sync_expired(uint64_t offset) {
    if (!authoritative_replay_ || offset != fed_) {
        return base::fail(
            base::Error::other("source expiry does not match authoritative model offset"));
    }
    if (!sync_) {
        return base::fail(base::Error::other("source expiry has no open synchronized update"));
    }
    if (answered_through_ && *answered_through_ < offset &&
        sync_->started_at < *answered_through_) {
        return base::fail(base::Error::other("answered watermark lies inside the expired update"));
    }
    return end_sync();
}

bool VtTerm::finish_authoritative_replay(base::MonoTime now) {
    const bool was_on = std::exchange(authoritative_replay_, false);
    if (was_on && sync_) sync_->deadline = now + SYNC_TIMEOUT;
    return was_on;
}

}  // namespace brisel_vt::term
