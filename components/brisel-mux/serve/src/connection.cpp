// The connection's records: the hello, stream 0 and the control stream.
// Pane streams are in connection_streams.cpp.
#include "brisel_mux/serve/connection.hpp"

#include <fmt/format.h>

#include "base/escape.hpp"
#include "base/log.hpp"
#include "brain_members.hpp"
#include "brisel_mux/serve/verbs/dispatch.hpp"
#include "connection_internal.hpp"
#include "mux_proto/ctrl.hpp"
#include "mux_proto/hello.hpp"
#include "os/instance.hpp"

namespace brisel_mux::serve::brain {

namespace mw = mux_proto::mw;
namespace hello = mux_proto::hello;
using base::log::Level;

std::string quote_text(std::string_view text) {
    return fmt::format("\"{}\"", base::escape_controls(text));
}

std::unique_ptr<Connection> Brain::connection() {
    const uint64_t number = m_->next_connection.fetch_add(1);
    return std::make_unique<Connection>(shared_from_this(),
                                        out::ConnOut::create(number, m_->clock));
}

Connection::Connection(std::shared_ptr<Brain> brain, std::shared_ptr<out::ConnOut> out)
    : brain_(std::move(brain)), out_(std::move(out)) {}

Connection::~Connection() {
    if (!ended_) end(false);
}

void Connection::greet() {
    out_->raw(base::Bytes(mux_proto::MAGIC_MW.begin(), mux_proto::MAGIC_MW.end()));
    out_->control(mw::STREAM_CONNECTION, mw::rec::Hello{brain_->server_hello().to_json()});
}

std::optional<std::string> Connection::on_frame(const mux_proto::Frame& frame) {
    auto decoded = mw::Record::from_frame(frame);
    if (!decoded) {
        std::string reason = "a record this brain cannot read: " + decoded.error().message();
        out_->control(mw::STREAM_CONNECTION, mw::rec::Error{reason});
        return reason;
    }
    if (!decoded->has_value()) return std::nullopt;  // a kind newer than this brain
    const mw::Record& record = **decoded;
    if (!client_) return before_hello(frame.stream, record);
    switch (frame.stream) {
        case mw::STREAM_CONNECTION:
            on_connection_stream(record);
            break;
        case mw::STREAM_CONTROL:
            on_control(record);
            break;
        default:
            on_pane_stream(frame.stream, record);
            break;
    }
    return std::nullopt;
}

std::optional<std::string> Connection::before_hello(uint32_t stream, const mw::Record& record) {
    const auto* hello_record = record.get_if<mw::rec::Hello>();
    if (hello_record == nullptr) {
        std::string reason = "the first record must be a HELLO";
        out_->control(mw::STREAM_CONNECTION, mw::rec::Error{reason});
        return reason;
    }
    if (stream != mw::STREAM_CONNECTION) return "a HELLO off stream 0";
    auto theirs = hello::ClientHello::from_json(hello_record->json);
    if (!theirs) {
        std::string reason = "an unreadable HELLO: " + theirs.error().message();
        out_->control(mw::STREAM_CONNECTION, mw::rec::Error{reason});
        return reason;
    }
    auto agreed = hello::agree(hello::PROTO, {}, theirs->proto, theirs->features);
    if (!agreed) {
        std::string reason = agreed.error().text();
        out_->control(mw::STREAM_CONNECTION, mw::rec::Error{reason});
        return reason;
    }
    const std::string name = theirs->client_id.empty()
                                 ? fmt::format("anonymous-{}-{}", brain_->boot_id(), id())
                                 : theirs->client_id;
    client_ = os::instance::client_number(name);
    BRISEL_LOG(Level::Info, LOG_TARGET, "client {} ({}, {}) speaks {}", id(), theirs->client_kind,
               quote_text(theirs->client_id), agreed->proto.text());
    return std::nullopt;
}

void Connection::on_connection_stream(const mw::Record& record) {
    if (record.get_if<mw::rec::Hello>() || record.get_if<mw::rec::Pong>()) return;
    if (const auto* ping = record.get_if<mw::rec::Ping>()) {
        out_->control(mw::STREAM_CONNECTION, mw::rec::Pong{ping->data});
        return;
    }
    BRISEL_LOG(Level::Info, LOG_TARGET, "stream 0: a {:#04x} is not for here", record.kind());
}

void Connection::on_control(const mw::Record& record) {
    const auto* ctrl = record.get_if<mw::rec::Ctrl>();
    if (ctrl == nullptr) return;
    auto message = mux_proto::ctrl::CtrlMessage::from_json(ctrl->json);
    if (!message) {
        BRISEL_LOG(Level::Warn, LOG_TARGET, "client {}: an unreadable control message: {}", id(),
                   message.error().message());
        return;
    }
    if (auto* request = std::get_if<mux_proto::ctrl::Request>(&message->value())) {
        verbs::control(brain_, out_, std::move(*request));
    }
}

void Connection::refuse_input(uint32_t stream, uint64_t input_seq, uint32_t limit,
                              std::string text) {
    out_->control(stream, mw::rec::InputRefused{input_seq, limit, std::move(text)});
}

bool Connection::same_keeper_boot(const std::string& boot_id) const {
    return boot_id == brain_->keeper().boot_id;
}

void Connection::end(bool brain_ended) {
    if (ended_) return;
    ended_ = true;
    {
        auto [lock, plane] = brain_->plane();
        plane.unsubscribe(id());
    }
    auto streams = std::move(open_);
    open_.clear();
    for (auto& [stream, pane] : streams) unwatch(*pane, stream);
    streams.clear();
    sleeping_.clear();
    out_->close(!brain_ended);
}

}  // namespace brisel_mux::serve::brain
