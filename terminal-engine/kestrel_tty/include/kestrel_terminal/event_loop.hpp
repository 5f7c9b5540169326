// The sending half of a pseudo-terminal event loop.
//
// Any thread puts a message on the loop's channel and then wakes the loop's
// poller. The loop chooses its channel's kind when it makes its sender.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "kestrel_terminal/event/on_resize.hpp"
#include "kestrel_terminal/tty/channel.hpp"
#include "kestrel_terminal/tty/poller.hpp"
#include "kestrel_terminal/tty/tty.hpp"

namespace kestrel_terminal::event_loop {

// Bytes for the child: owned, or borrowed from storage that outlives every
// message (a literal, a static table), which is then neither copied nor
// freed.
class Bytes {
public:
    static Bytes owned(std::vector<uint8_t> bytes) { return Bytes(std::move(bytes)); }
    static Bytes borrowed_static(std::span<const uint8_t> bytes) { return Bytes(bytes); }

    std::span<const uint8_t> data() const;
    bool is_borrowed() const { return std::holds_alternative<std::span<const uint8_t>>(data_); }

private:
    explicit Bytes(std::vector<uint8_t> v) : data_(std::move(v)) {}
    explicit Bytes(std::span<const uint8_t> s) : data_(s) {}
    std::variant<std::vector<uint8_t>, std::span<const uint8_t>> data_;
};

struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
};

using LoopMessage = std::variant<Bytes, Empty, tty::PtySize>;

class EventLoopSendError {
public:
    enum class Kind { Notify, Closed };

    static EventLoopSendError notify(base::Error error);
    static EventLoopSendError closed(LoopMessage message);

    Kind kind() const {
        return std::holds_alternative<base::Error>(data_) ? Kind::Notify : Kind::Closed;
    }
    // The wake-up's error (Notify) or the refused message (Closed).
    const base::Error* notify_error() const { return std::get_if<base::Error>(&data_); }
    LoopMessage* message() { return std::get_if<LoopMessage>(&data_); }
    // The wake-up's error text, or "sending on a closed channel".
    std::string to_string() const;

private:
    explicit EventLoopSendError(std::variant<base::Error, LoopMessage> data)
        : data_(std::move(data)) {}
    std::variant<base::Error, LoopMessage> data_;
};

class EventLoopSender {
public:
    EventLoopSender(tty::channel::Sender<LoopMessage> sender, std::shared_ptr<tty::Poller> poller)
        : sender_(std::move(sender)), poller_(std::move(poller)) {}

    // Sends `message`, waiting only as the channel's kind requires, then
    // wakes the poller. Closed hands the message back without a wake-up;
    // Notify means the message was sent but the wake-up failed. From any
    // thread; one sender's messages arrive in order.
    base::Result<void, EventLoopSendError> send(LoopMessage message);

private:
    tty::channel::Sender<LoopMessage> sender_;
    std::shared_ptr<tty::Poller> poller_;
};

// Hands size changes to the loop as Resize messages. A refused message or
// a failed wake-up is dropped without a trace.
class Notifier final : public event::OnResize {
public:
    explicit Notifier(EventLoopSender sender) : sender_(std::move(sender)) {}
    void on_resize(const tty::PtySize& size) override;

private:
    EventLoopSender sender_;
};

}  // namespace kestrel_terminal::event_loop
