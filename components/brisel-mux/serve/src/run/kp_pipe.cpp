#include "brisel_mux/serve/run/kp_pipe.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"

namespace brisel_mux::serve::run {

KpPipe::KpPipe(std::shared_ptr<os::pipe::PipeConn> conn, Overflow overflow, size_t hold_limit)
    : conn_(std::move(conn)), overflow_(std::move(overflow)), hold_limit_(hold_limit) {}

std::string KpPipe::overflow_text() {
    return fmt::format("the keeper's hand-off held more than {} bytes for its successor",
                       HOLD_LIMIT);
}

void KpPipe::send(const mux_proto::kp::Record& record) {
    // Encoded before the lock, so a long record does not stall other senders.
    const base::Bytes frame = record.to_frame();
    bool overflowed = false;
    {
        std::lock_guard lock(mu_);
        if (!hold_) {
            write_locked(frame);
            return;
        }
        if (overflowed_) return;
        if (hold_->size() + frame.size() > hold_limit_) {
            overflowed_ = overflowed = true;
        } else {
            hold_->insert(hold_->end(), frame.begin(), frame.end());
        }
    }
    if (overflowed && overflow_) overflow_(overflow_text());
}

bool KpPipe::hold_after(const mux_proto::kp::Record& mark) {
    const base::Bytes frame = mark.to_frame();
    std::lock_guard lock(mu_);
    if (hold_) return false;
    write_locked(frame);
    hold_.emplace();
    return true;
}

void KpPipe::release_held() {
    std::lock_guard lock(mu_);
    if (!hold_) return;
    const base::Bytes held = std::move(*hold_);
    hold_.reset();
    overflowed_ = false;
    write_locked(held);
}

std::shared_ptr<os::pipe::PipeConn> KpPipe::hand_over(
    std::shared_ptr<os::pipe::PipeConn> successor) {
    std::lock_guard lock(mu_);
    auto old = std::exchange(conn_, std::move(successor));
    if (hold_) {
        const base::Bytes held = std::move(*hold_);
        hold_.reset();
        overflowed_ = false;
        write_locked(held);
    }
    return old;
}

std::shared_ptr<os::pipe::PipeConn> KpPipe::connection() const {
    std::lock_guard lock(mu_);
    return conn_;
}

std::optional<size_t> KpPipe::held() const {
    std::lock_guard lock(mu_);
    if (!hold_) return std::nullopt;
    return hold_->size();
}

void KpPipe::write_locked(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    base::Status written;
    if (conn_->is_cancelled()) {
        written = base::fail(base::Error::aborted());
    } else {
        for (size_t at = 0; at < bytes.size() && written; at += WRITE_PIECE) {
            written = conn_->write_all(bytes.subspan(at, std::min(WRITE_PIECE, bytes.size() - at)));
        }
    }
    if (written || conn_->is_cancelled()) return;
    BRISEL_LOG(base::log::Level::Error, LOG_TARGET, "writing to the keeper failed: {}",
               written.error().message());
    // The reader's blocked read ends too, and it sees the link gone.
    conn_->cancel();
}

}  // namespace brisel_mux::serve::run
