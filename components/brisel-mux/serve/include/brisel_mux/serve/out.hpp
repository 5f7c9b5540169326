// The output side of one client connection: what every thread has to tell
// the client waits here, already encoded, until the connection's writer takes
// it out in batches of about 64 KiB, one pipe write each.
//
// Two kinds of traffic are kept apart. Control entries (the magic line,
// connection records, CTRL responses and events) always leave first, all of
// them, in the order queued. Pane streams share the rest of a batch: a stream
// the client has just typed into is served first for a short while, so a
// keystroke's echo is not stuck behind another pane's bulk output; the others
// take turns one frame at a time, the turn carrying over between batches.
//
// Pane output is bounded by each watcher's credit, so stream frames have no
// byte limit here. Control traffic is bounded: a client that stops reading
// while control entries pile up past `CLOSE_LIMIT` is cut off (the queue
// closes and lets go of everything it holds). A single large answer is never
// what cuts off a client that reads: a response is queued only while at most
// `OUT_LIMIT` control bytes wait and when it fits one frame; otherwise an
// error response with the same id goes in its place.
//
// Shared by everyone who writes to the client; thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/io.hpp"
#include "base/json.hpp"
#include "brisel_mux/serve/control/reply_sink.hpp"
#include "mux_proto/ctrl.hpp"
#include "mux_proto/frame.hpp"
#include "mux_proto/mw.hpp"

namespace brisel_mux::serve::out {

using base::Bytes;

// Control bytes that may wait before a response is refused in its place.
inline constexpr uint64_t OUT_LIMIT = 16777216;
// Control bytes past which the client is cut off: room for `OUT_LIMIT`, one
// whole frame and one batch, so one answer admitted under `OUT_LIMIT` never
// closes a connection that reads.
inline constexpr uint64_t CLOSE_LIMIT = OUT_LIMIT + mux_proto::mw::MAX_PAYLOAD + 65536;
// A batch takes stream frames only while it holds fewer bytes than this.
inline constexpr size_t BATCH_TARGET = 65536;
// How long after a `touch` a stream is served before the others.
inline constexpr std::chrono::milliseconds PRIORITY_WINDOW{100};

// The error code of a response that took the place of one too large.
inline constexpr std::string_view TOO_LARGE_CODE = "failed";

class ConnOut final : public control::ReplySink {
    struct Private {};

public:
    ConnOut(Private, uint64_t id, const base::Clock& clock) : id_(id), clock_(clock) {}
    ConnOut(const ConnOut&) = delete;
    ConnOut& operator=(const ConnOut&) = delete;

    // An empty, open queue of connection `id`.
    static std::shared_ptr<ConnOut> create(uint64_t id, const base::Clock& clock);

    uint64_t id() const override { return id_; }

    // --- Queueing. On a closed queue each of these lets go of what it was
    // given and does nothing else.

    // `bytes` as they are, as one control entry (the magic line).
    void raw(Bytes bytes);
    // `record` encoded on `stream` as one control entry. A CTRL record that
    // carries agent telemetry is stamped so that the time it waits here is
    // added to the telemetry's delivery age when it leaves.
    void control(uint32_t stream, const mux_proto::mw::Record& record);
    // A CTRL response on the control stream, stamped as `control` does;
    // refused in favour of an error response with the same id when it does
    // not fit one frame or the control bytes waiting are over `OUT_LIMIT`.
    void respond(const mux_proto::ctrl::Response& response) override;
    // The next numbered CTRL event on the control stream: the connection's
    // first event is 1, and events leave in the order of their numbers.
    void event(std::string kind, base::json::Json data) override;
    // `record` encoded on `stream`, then as `push_frame`.
    void push(uint32_t stream, const mux_proto::mw::Record& record);
    // One whole frame for pane stream `stream`.
    void push_frame(uint32_t stream, Bytes frame);

    // Makes the stream known (also when closed) so that `end_all` ends it.
    void open_stream(uint32_t stream);
    // Serves `stream` first until `at` + `PRIORITY_WINDOW`.
    void touch(uint32_t stream, base::MonoTime at);
    // Drops the stream and every frame still queued for it.
    void forget(uint32_t stream);

    // Ends the connection and each of its streams with ENDED (`reason`,
    // `text`) after what is queued already, then closes. Nothing on a closed
    // queue.
    void end_all(uint8_t reason, std::string_view text);
    // Closes; with `discard`, everything still queued is dropped too.
    void close(bool discard);

    // --- Taking out: the writer's side.

    // Waits for a batch; none once the queue is closed and empty.
    std::optional<Bytes> next_batch();
    // A batch made at `now`, without waiting; none when nothing waits.
    std::optional<Bytes> try_batch(base::MonoTime now);

    // Bytes of the frames queued for `stream`; 0 for an unknown stream.
    uint64_t queued(uint32_t stream) const;
    // Bytes of the control entries queued and not yet taken.
    uint64_t control_bytes() const;
    bool is_closed() const;
    bool is_drained() const;

    // Called once, on the queueing thread, when the queue cuts its client
    // off: the connection's threads are blocked on a client that does not
    // read, and only this wakes them.
    void set_on_cut_off(std::function<void()> hook);
    bool was_cut_off() const;

private:
    struct ControlEntry {
        Bytes bytes;
        std::optional<base::MonoTime> queued_at;  // only for telemetry to age
    };
    struct StreamQueue {
        std::deque<Bytes> frames;
        uint64_t bytes = 0;
        std::optional<base::MonoTime> touched_until;
    };

    // The frame of a CTRL record on `stream`, stamped when its JSON carries
    // telemetry of unknown age.
    ControlEntry stamped(uint32_t stream, const mux_proto::mw::Record& record);
    // The common last step of every control entry; `lock` is released.
    void queue_control(std::unique_lock<std::mutex>& lock, ControlEntry entry);
    void discard_all();                                   // mu_ held
    std::optional<Bytes> take_batch(base::MonoTime now);  // mu_ held

    const uint64_t id_;
    const base::Clock& clock_;
    mutable std::mutex mu_;
    std::condition_variable ready_;
    std::deque<ControlEntry> control_queue_;
    uint64_t control_bytes_ = 0;
    std::map<uint32_t, StreamQueue> streams_;
    uint64_t event_seq_ = 0;
    uint32_t rr_last_ = 0;
    bool closed_ = false;
    bool cut_off_ = false;
    std::function<void()> on_cut_off_;
};

// The words of the response that takes the place of one too large.
std::string too_large_for_queue(uint64_t answer_bytes, uint64_t waiting_bytes);
std::string too_large_for_record(uint64_t answer_bytes);

// The whole frames at the start of `bytes`, in order; an incomplete or
// unreadable tail is left out.
std::vector<mux_proto::Frame> frames_of(std::span<const uint8_t> bytes);

}  // namespace brisel_mux::serve::out
