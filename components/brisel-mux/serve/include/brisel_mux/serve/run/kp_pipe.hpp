// The brain's end of the keeper connection for what it sends.
//
// Every thread that speaks to the keeper sends through the one `KpPipe`:
// its lock keeps each frame's bytes together on the socket, and keeps them
// in order against the keeper hand-off, during which frames collect in a
// hold buffer until the reader has attached to the successor keeper.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/io.hpp"
#include "brisel_mux/serve/kp_sink.hpp"
#include "mux_proto/kp.hpp"
#include "os/pipe.hpp"

namespace brisel_mux::serve::run {

inline constexpr std::string_view LOG_TARGET = "brisel_mux::serve::run";

class KpPipe final : public KpSink {
public:
    // What may wait in the hold buffer for a successor keeper; past it the
    // brain ends rather than grow without bound.
    static constexpr size_t HOLD_LIMIT = size_t{256} << 20;
    // Writes go to the socket in pieces of at most this.
    static constexpr size_t WRITE_PIECE = size_t{1} << 20;

    // Called once, outside the lock, when the hold buffer would pass its
    // limit; the brain ends through its keeper-lost exit.
    using Overflow = std::function<void(const std::string& reason)>;

    explicit KpPipe(std::shared_ptr<os::pipe::PipeConn> conn, Overflow overflow = {},
                    size_t hold_limit = HOLD_LIMIT);

    // Failures are handled here: the first failed write is logged and closes
    // the link, which ends the keeper reader's read.
    void send(const mux_proto::kp::Record& record) override;
    bool holding() const override { return false; }
    std::optional<std::string> candidate_error() const override { return std::nullopt; }
    void fail_candidate(std::string) override {}

    // --- The keeper reader's side of a keeper hand-off.

    // Writes `mark` and installs an empty hold buffer, both under the lock;
    // false, writing nothing, when a hold buffer is there already.
    bool hold_after(const mux_proto::kp::Record& mark);
    // The hand-off failed: the held bytes go to the current keeper, and
    // sends go straight to it again.
    void release_held();
    // The successor is attached: it becomes the connection and gets the held
    // bytes first. Returns the connection it replaced.
    std::shared_ptr<os::pipe::PipeConn> hand_over(std::shared_ptr<os::pipe::PipeConn> successor);

    std::shared_ptr<os::pipe::PipeConn> connection() const;
    // Bytes in the hold buffer; none when there is no hold buffer.
    std::optional<size_t> held() const;

    static std::string overflow_text();

private:
    // Under mu_: writes in pieces; a failure closes the link and is logged
    // once, unless the link was closed already.
    void write_locked(std::span<const uint8_t> bytes);

    mutable std::mutex mu_;
    std::shared_ptr<os::pipe::PipeConn> conn_;
    std::optional<base::Bytes> hold_;
    bool overflowed_ = false;
    Overflow overflow_;
    const size_t hold_limit_;
};

}  // namespace brisel_mux::serve::run
