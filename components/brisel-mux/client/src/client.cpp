#include "brisel_mux/client/client.hpp"

#include <fmt/format.h>

#include "mux_proto/frame.hpp"

namespace brisel_mux::client {

namespace mw = mux_proto::mw;
namespace ctrl = mux_proto::ctrl;
namespace hello = mux_proto::hello;

base::Result<std::filesystem::path> brain_socket(const os::instance::Instance& instance) {
    auto places = os::net::endpoints(instance);
    if (!places) return base::fail(places.error());
    return std::filesystem::path(places->brain);
}

Client::Client(std::shared_ptr<os::pipe::PipeConn> conn, Options options)
    : conn_(std::move(conn)), options_(std::move(options)) {}

Client::~Client() {
    close();
    if (reader_.joinable()) reader_.join();
}

base::Result<std::unique_ptr<Client>> Client::dial(const std::filesystem::path& socket,
                                                   Options options) {
    const auto silent = [&] {
        return base::fail(base::Error::other(fmt::format(
            "the brain did not answer on {} within {} s", socket.string(),
            std::chrono::duration_cast<std::chrono::seconds>(options.greeting_wait).count())));
    };
    auto conn = os::pipe::PipeConn::connect(socket, options.greeting_wait);
    if (!conn) return silent();
    std::unique_ptr<Client> client(
        new Client(std::make_shared<os::pipe::PipeConn>(std::move(*conn)), options));
    Client* self = client.get();
    client->reader_ = std::thread([self] { self->read_loop(); });
    {
        std::unique_lock lock(client->mu_);
        client->cv_.wait_for(lock, options.greeting_wait,
                             [&] { return client->greeted_ || client->ended_; });
        if (!client->greeted_) {
            const auto failure = client->failure_;
            lock.unlock();
            client->close();
            if (failure) {
                return base::fail(base::Error::other(
                    fmt::format("the brain on {} did not greet: {}", socket.string(), *failure)));
            }
            return silent();
        }
    }
    if (options.send_hello) {
        hello::ClientHello ours;
        ours.proto = hello::PROTO;
        ours.client_kind = options.client_kind;
        ours.client_id = options.client_id;
        if (auto sent = client->send(mw::STREAM_CONNECTION, mw::rec::Hello{ours.to_json()});
            !sent) {
            return base::fail(sent.error());
        }
    }
    return client;
}

void Client::read_loop() {
    std::string failure;
    if (auto magic =
            mux_proto::read_magic(*conn_, mux_proto::MAGIC_MW, mux_proto::MAGIC_SCAN_LIMIT);
        !magic) {
        failure = magic.error().message();
    } else {
        for (;;) {
            auto frame = mux_proto::read_frame(*conn_, mw::MAX_PAYLOAD);
            if (!frame) {
                failure = frame.error().message();
                break;
            }
            if (!frame->has_value()) {
                failure = "the brain closed the connection";
                break;
            }
            auto record = mw::Record::from_frame(**frame);
            if (!record) {
                failure = "a record this client cannot read: " + record.error().message();
                break;
            }
            if (record->has_value()) on_record((*frame)->stream, std::move(**record));
        }
    }
    {
        std::lock_guard lock(mu_);
        ended_ = true;
        failure_ = std::move(failure);
    }
    cv_.notify_all();
}

void Client::on_record(uint32_t stream, mw::Record record) {
    std::lock_guard lock(mu_);
    if (!greeted_) {
        if (const auto* h = record.get_if<mw::rec::Hello>(); h && stream == 0) {
            if (auto server = hello::ServerHello::from_json(h->json)) hello_ = std::move(*server);
            greeted_ = true;
            cv_.notify_all();
            return;
        }
    }
    if (stream == mw::STREAM_CONTROL) {
        if (const auto* c = record.get_if<mw::rec::Ctrl>()) {
            if (auto message = ctrl::CtrlMessage::from_json(c->json)) {
                if (auto* response = std::get_if<ctrl::Response>(&message->value())) {
                    responses_[response->id] = std::move(*response);
                } else if (auto* event = std::get_if<ctrl::Event>(&message->value())) {
                    events_.push_back(std::move(*event));
                }
            }
        }
    } else {
        streams_[stream].push_back(std::move(record));
    }
    cv_.notify_all();
}

base::Result<ctrl::Response> Client::call(std::string method, Json params, milliseconds wait) {
    uint64_t id = 0;
    {
        std::lock_guard lock(mu_);
        id = next_id_++;
    }
    ctrl::Request request{id, std::move(method), std::move(params), std::nullopt};
    if (auto sent = send(mw::STREAM_CONTROL, mw::rec::Ctrl{ctrl::CtrlMessage(request).to_json()});
        !sent) {
        return base::fail(sent.error());
    }
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, wait, [&] { return responses_.contains(id) || ended_; });
    auto it = responses_.find(id);
    if (it == responses_.end()) {
        return base::fail(base::Error::other(
            ended_ ? fmt::format("the connection ended before the answer to {}: {}", request.method,
                                 failure_.value_or(""))
                   : fmt::format("no answer to {} within {} ms", request.method, wait.count())));
    }
    ctrl::Response response = std::move(it->second);
    responses_.erase(it);
    return response;
}

base::Result<Json> Client::request(std::string method, Json params, milliseconds wait) {
    auto response = call(std::move(method), std::move(params), wait);
    if (!response) return base::fail(response.error());
    auto result = std::move(*response).into_result();
    if (!result) return base::fail(base::Error::other(result.error().text()));
    return std::move(*result);
}

std::optional<ctrl::Event> Client::next_event(milliseconds wait) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, wait, [&] { return !events_.empty() || ended_; });
    if (events_.empty()) return std::nullopt;
    ctrl::Event event = std::move(events_.front());
    events_.pop_front();
    return event;
}

uint32_t Client::open(const mw::Open& request) {
    uint32_t stream = 0;
    {
        std::lock_guard lock(mu_);
        stream = stream_ids_.next();
    }
    (void)send(stream, mw::rec::Open{request.to_json()});
    return stream;
}

std::optional<mw::Record> Client::next(uint32_t stream, milliseconds wait) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, wait, [&] {
        auto it = streams_.find(stream);
        return (it != streams_.end() && !it->second.empty()) || ended_;
    });
    auto it = streams_.find(stream);
    if (it == streams_.end() || it->second.empty()) return std::nullopt;
    mw::Record record = std::move(it->second.front());
    it->second.pop_front();
    return record;
}

uint64_t Client::input(uint32_t stream, std::string_view bytes) {
    const uint64_t seq = mw::InputNumbering::process().next();
    (void)send(stream, mw::rec::Input{seq, base::Bytes(bytes.begin(), bytes.end())});
    return seq;
}

uint64_t Client::paste(uint32_t stream, std::string_view text) {
    const uint64_t seq = mw::InputNumbering::process().next();
    (void)send(stream, mw::rec::Paste{seq, mw::paste_reader::SHELL, std::string(text)});
    return seq;
}

base::Status Client::send(uint32_t stream, const mw::Record& record) {
    return send_raw(record.to_frame(stream));
}

base::Status Client::send_raw(std::span<const uint8_t> bytes) {
    std::lock_guard lock(write_mu_);
    return conn_->write_all(bytes);
}

bool Client::ended() const {
    std::lock_guard lock(mu_);
    return ended_;
}

void Client::close() {
    conn_->cancel();
}

}  // namespace brisel_mux::client
