#include "brisel_mux/serve/out.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "mux_proto/telemetry/relay.hpp"

namespace brisel_mux::serve::out {

namespace mw = mux_proto::mw;
namespace ctrl = mux_proto::ctrl;
namespace relay = mux_proto::telemetry::relay;
using base::json::Json;

namespace {

Bytes ctrl_frame(uint32_t stream, std::span<const uint8_t> json) {
    return mux_proto::encode_frame(stream, mw::kind::CTRL, json);
}

// The JSON of a CTRL payload when it reads as JSON.
std::optional<Json> read_json(std::span<const uint8_t> payload) {
    auto value = base::json::parse(base::as_text(payload));
    if (!value) return std::nullopt;
    return std::move(*value);
}

Bytes dumped(const Json& value) {
    std::string text = base::json::dump(value);
    return Bytes(text.begin(), text.end());
}

// A stamped entry brought up to date at `now`; unchanged when it does not
// read back.
Bytes aged(const Bytes& frame, base::MonoTime queued_at, base::MonoTime now) {
    auto frames = frames_of(frame);
    if (frames.size() != 1) return frame;
    auto value = read_json(frames[0].payload);
    if (!value) return frame;
    relay::advance_delivery_age(*value, queued_at, now);
    return ctrl_frame(frames[0].stream, dumped(*value));
}

ctrl::Response refusal(uint64_t id, std::string message) {
    return ctrl::Response{id, std::nullopt,
                          ctrl::CtrlError{std::string(TOO_LARGE_CODE), std::move(message)}};
}

}  // namespace

std::string too_large_for_queue(uint64_t answer_bytes, uint64_t waiting_bytes) {
    return fmt::format(
        "the answer of {} bytes does not fit this connection's queue ({} bytes waiting); ask "
        "for less",
        answer_bytes, waiting_bytes);
}

std::string too_large_for_record(uint64_t answer_bytes) {
    return fmt::format("the answer of {} bytes is over the {} one record carries", answer_bytes,
                       mw::MAX_PAYLOAD);
}

std::shared_ptr<ConnOut> ConnOut::create(uint64_t id, const base::Clock& clock) {
    return std::make_shared<ConnOut>(Private{}, id, clock);
}

ConnOut::ControlEntry ConnOut::stamped(uint32_t stream, const mw::Record& record) {
    base::MonoTime now = clock_.now();
    const auto* ctrl_rec = record.get_if<mw::rec::Ctrl>();
    if (ctrl_rec == nullptr) return {record.to_frame(stream), std::nullopt};
    auto value = read_json(ctrl_rec->json);
    if (!value || !relay::unknown_delivery_age(*value)) {
        return {record.to_frame(stream), std::nullopt};
    }
    return {ctrl_frame(stream, dumped(*value)), now};
}

void ConnOut::queue_control(std::unique_lock<std::mutex>& lock, ControlEntry entry) {
    if (closed_) {
        lock.unlock();
        return;
    }
    control_bytes_ += entry.bytes.size();
    control_queue_.push_back(std::move(entry));
    std::function<void()> cut;
    if (control_bytes_ > CLOSE_LIMIT) {
        // A client that does not read: let go of everything held for it.
        closed_ = true;
        cut_off_ = true;
        discard_all();
        cut = std::move(on_cut_off_);
    }
    lock.unlock();
    ready_.notify_one();
    if (cut) cut();
}

void ConnOut::set_on_cut_off(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    on_cut_off_ = std::move(hook);
}

bool ConnOut::was_cut_off() const {
    std::lock_guard lock(mu_);
    return cut_off_;
}

void ConnOut::discard_all() {
    control_queue_.clear();
    streams_.clear();
}

void ConnOut::raw(Bytes bytes) {
    std::unique_lock lock(mu_);
    queue_control(lock, ControlEntry{std::move(bytes), std::nullopt});
}

void ConnOut::control(uint32_t stream, const mw::Record& record) {
    ControlEntry entry = stamped(stream, record);
    std::unique_lock lock(mu_);
    queue_control(lock, std::move(entry));
}

void ConnOut::respond(const ctrl::Response& response) {
    Bytes json = ctrl::CtrlMessage(response).to_json();
    const uint64_t answer_bytes = json.size();
    if (answer_bytes > mw::MAX_PAYLOAD) {
        json =
            ctrl::CtrlMessage(refusal(response.id, too_large_for_record(answer_bytes))).to_json();
    }
    ControlEntry entry = stamped(mw::STREAM_CONTROL, mw::rec::Ctrl{std::move(json)});
    std::unique_lock lock(mu_);
    if (!closed_ && control_bytes_ > OUT_LIMIT) {
        entry = ControlEntry{
            ctrl_frame(mw::STREAM_CONTROL,
                       ctrl::CtrlMessage(
                           refusal(response.id, too_large_for_queue(answer_bytes, control_bytes_)))
                           .to_json()),
            std::nullopt};
    }
    queue_control(lock, std::move(entry));
}

void ConnOut::event(std::string kind, Json data) {
    base::MonoTime now = clock_.now();
    const bool stamp = relay::unknown_delivery_age(data);
    std::unique_lock lock(mu_);
    if (closed_) return;  // no number is spent on an event nobody gets
    ctrl::Event ev{++event_seq_, std::move(kind), std::move(data)};
    Bytes frame = ctrl_frame(mw::STREAM_CONTROL, ctrl::CtrlMessage(std::move(ev)).to_json());
    queue_control(lock, ControlEntry{std::move(frame),
                                     stamp ? std::optional<base::MonoTime>(now) : std::nullopt});
}

void ConnOut::push(uint32_t stream, const mw::Record& record) {
    push_frame(stream, record.to_frame(stream));
}

void ConnOut::push_frame(uint32_t stream, Bytes frame) {
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        StreamQueue& q = streams_[stream];
        q.bytes += frame.size();
        q.frames.push_back(std::move(frame));
    }
    ready_.notify_one();
}

void ConnOut::open_stream(uint32_t stream) {
    std::lock_guard lock(mu_);
    streams_.try_emplace(stream);
}

void ConnOut::touch(uint32_t stream, base::MonoTime at) {
    std::lock_guard lock(mu_);
    streams_[stream].touched_until = at + PRIORITY_WINDOW;
}

void ConnOut::forget(uint32_t stream) {
    std::lock_guard lock(mu_);
    streams_.erase(stream);
}

void ConnOut::end_all(uint8_t reason, std::string_view text) {
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        mw::Record ended = mw::rec::Ended{reason, std::string(text)};
        Bytes frame = ended.to_frame(mw::STREAM_CONNECTION);
        control_bytes_ += frame.size();
        control_queue_.push_back(ControlEntry{std::move(frame), std::nullopt});
        for (auto& [id, q] : streams_) {
            Bytes f = ended.to_frame(id);
            q.bytes += f.size();
            q.frames.push_back(std::move(f));
        }
        closed_ = true;
    }
    ready_.notify_all();
}

void ConnOut::close(bool discard) {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        if (discard) discard_all();
    }
    ready_.notify_all();
}

std::optional<Bytes> ConnOut::take_batch(base::MonoTime now) {
    Bytes batch;
    while (!control_queue_.empty()) {
        ControlEntry& entry = control_queue_.front();
        control_bytes_ -= entry.bytes.size();
        if (entry.queued_at) {
            Bytes fresh = aged(entry.bytes, *entry.queued_at, now);
            batch.insert(batch.end(), fresh.begin(), fresh.end());
        } else if (batch.empty()) {
            batch = std::move(entry.bytes);
        } else {
            batch.insert(batch.end(), entry.bytes.begin(), entry.bytes.end());
        }
        control_queue_.pop_front();
    }

    auto take_one = [&batch](StreamQueue& q) {
        Bytes& frame = q.frames.front();
        q.bytes -= frame.size();
        batch.insert(batch.end(), frame.begin(), frame.end());
        q.frames.pop_front();
    };

    std::vector<std::pair<uint32_t, StreamQueue*>> touched;
    std::vector<std::pair<uint32_t, StreamQueue*>> after;   // ids above rr_last
    std::vector<std::pair<uint32_t, StreamQueue*>> before;  // ids up to rr_last
    for (auto& [id, q] : streams_) {
        if (q.frames.empty()) continue;
        if (q.touched_until && now < *q.touched_until) {
            touched.emplace_back(id, &q);
        } else {
            (id > rr_last_ ? after : before).emplace_back(id, &q);
        }
    }
    for (auto& [id, q] : touched) {
        while (batch.size() < BATCH_TARGET && !q->frames.empty()) take_one(*q);
    }
    after.insert(after.end(), before.begin(), before.end());
    bool took = true;
    while (took && batch.size() < BATCH_TARGET) {
        took = false;
        for (auto& [id, q] : after) {
            if (batch.size() >= BATCH_TARGET) break;
            if (q->frames.empty()) continue;
            take_one(*q);
            rr_last_ = id;
            took = true;
        }
    }
    if (batch.empty()) return std::nullopt;
    return batch;
}

std::optional<Bytes> ConnOut::next_batch() {
    std::unique_lock lock(mu_);
    for (;;) {
        if (auto batch = take_batch(clock_.now())) return batch;
        if (closed_) return std::nullopt;
        ready_.wait(lock);
    }
}

std::optional<Bytes> ConnOut::try_batch(base::MonoTime now) {
    std::lock_guard lock(mu_);
    return take_batch(now);
}

uint64_t ConnOut::queued(uint32_t stream) const {
    std::lock_guard lock(mu_);
    auto it = streams_.find(stream);
    return it == streams_.end() ? 0 : it->second.bytes;
}

uint64_t ConnOut::control_bytes() const {
    std::lock_guard lock(mu_);
    return control_bytes_;
}

bool ConnOut::is_closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

bool ConnOut::is_drained() const {
    std::lock_guard lock(mu_);
    if (!closed_ || !control_queue_.empty()) return false;
    for (const auto& [id, q] : streams_) {
        if (!q.frames.empty()) return false;
    }
    return true;
}

std::vector<mux_proto::Frame> frames_of(std::span<const uint8_t> bytes) {
    std::vector<mux_proto::Frame> frames;
    base::SliceSource source(bytes);
    for (;;) {
        auto frame = mux_proto::read_frame(source, std::numeric_limits<size_t>::max());
        if (!frame || !*frame) break;
        frames.push_back(std::move(**frame));
    }
    return frames;
}

}  // namespace brisel_mux::serve::out
