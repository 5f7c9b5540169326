#include "handoff/take_old_keeper.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "brisel_mux/keeper/handoff/transport.hpp"
#include "brisel_mux/keeper/pane/pane.hpp"
#include "mux_proto/kh_conversation.hpp"
#include "os/fs.hpp"
#include "os/sys.hpp"

namespace brisel_mux::keeper::handoff::take::testing {

using handoff::FdBatch;
using handoff::KhLink;

namespace {

// The next record, or how the stream ended.
std::optional<kh::Record> next(KhLink& link, std::string& ended) {
    auto got = link.read_record();
    if (!got || !*got) {
        ended = "the successor hung up";
        return std::nullopt;
    }
    return std::move((*got)->record);
}

}  // namespace

OldKeeper::OldKeeper(std::string instance)
    : instance_(*os::instance::Instance::make(instance)),
      places_(os::net::endpoints_at(instance_, home_.path(), os::current_uid())),
      nonce_(kh::NONCE_LEN) {
    EXPECT_TRUE(os::random_bytes(nonce_));
    EXPECT_TRUE(os::random_bytes(token_));
    EXPECT_TRUE(os::make_instance_dir(places_.dir));
    auto lock = os::InstanceLock::acquire(places_.lock);
    EXPECT_TRUE(lock) << lock.error().message();
    if (!lock) return;
    lock_.emplace(std::move(*lock));
    auto listeners = os::listen_fds::open(places_, *lock_);
    EXPECT_TRUE(listeners) << listeners.error().message();
    if (listeners) listeners_.emplace(std::move(*listeners));
    auto server = os::pipe::PipeServer::bind(places_.keeper, *lock_);
    EXPECT_TRUE(server) << server.error().message();
    if (server) keeper_server_.emplace(std::move(*server));
}

OldKeeper::~OldKeeper() {
    if (kh_server_) kh_server_->cancel();
    {
        std::lock_guard lock(mu_);
        if (conn_) conn_->cancel();
    }
    if (thread_.joinable()) thread_.join();
}

KeepOptions OldKeeper::options() const {
    return KeepOptions{.instance = instance_,
                       .state_dir = home_.state_dir(instance_.name()),
                       .conpty_dir = {},
                       .brain = std::nullopt,
                       .log = std::nullopt,
                       .adopt_nonce = nonce_,
                       .conpty_passthrough = false,
                       .handoff_fault = std::nullopt,
                       .any_brain = false};
}

void OldKeeper::start(Script script) {
    auto server = os::pipe::PipeServer::bind(os::net::handoff_socket(places_.dir, nonce_), *lock_);
    ASSERT_TRUE(server) << server.error().message();
    kh_server_.emplace(std::move(*server));
    thread_ =
        std::thread([this, script = std::move(script)]() mutable { converse(std::move(script)); });
}

Transcript OldKeeper::finish() {
    if (thread_.joinable()) thread_.join();
    return transcript_;
}

void OldKeeper::converse(Script script) {
    Transcript& t = transcript_;
    auto accepted = kh_server_->accept();
    if (!accepted) {
        t.ended = accepted.error().message();
        return;
    }
    auto conn = std::make_shared<os::pipe::PipeConn>(std::move(*accepted));
    {
        std::lock_guard lock(mu_);
        conn_ = conn;
    }
    t.peer = conn->peer_pid().value_or(0);
    KhLink link(conn);
    kh::HandingSide machine(nonce_, static_cast<uint32_t>(t.peer), pane::Pane::console_id());
    if (!link.read_magic()) {
        t.ended = "no magic line";
        return;
    }
    auto hello = next(link, t.ended);
    if (!hello) return;
    if (auto* h = hello->get<kh::Hello>()) t.hello = *h;
    if (auto greeted = machine.greet(*hello); !greeted) {
        (void)link.write_record(kh::Refused{greeted.error()});
        t.ended = greeted.error();
        return;
    }
    if (!script.send_manifest) {
        (void)next(link, t.ended);
        return;
    }

    kh::Manifest manifest;
    manifest.token.assign(token_.begin(), token_.end());
    manifest.boot_id = boot_id();
    manifest.instance = instance_.name();
    manifest.brain = script.brain;
    manifest.brain_pid = script.brain_pid;
    FdBatch batch;
    manifest.mutex = batch.add(lock_->fd());
    manifest.listener = batch.add(keeper_server_->fd());
    manifest.brain_process = batch.add(script.brain_pidfd);
    for (int fd : listeners_->fds()) batch.add(fd);
    std::vector<kh::Pane> records;
    for (const auto& pane : script.panes) records.push_back(pane.record);
    (void)machine.send_panes(manifest, records);
    manifest.kh = machine.agreed();
    manifest.panes = static_cast<uint32_t>(records.size());

    bool sent = link.write_magic() && link.write_record(manifest, batch.fds());
    for (const auto& pane : script.panes) sent = sent && link.write_record(pane.record, pane.fds);
    if (!sent) {
        t.ended = "cannot send the panes";
        return;
    }
    if (script.hang_up_after_panes) {
        ::shutdown(conn->fd(), SHUT_RDWR);
        t.ended = "hung up after the panes";
        return;
    }
    t.answer = next(link, t.ended);
    if (!t.answer) return;
    if (auto replied = machine.reply(*t.answer); !replied) {
        t.ended = replied.error();
        return;
    }
    if (!link.write_frames(machine.commit(script.held))) {
        t.ended = "cannot send the Commit";
        return;
    }
    t.last = next(link, t.ended);
    if (!t.last) return;
    if (auto ready = machine.ready(*t.last); !ready) t.ended = ready.error();
}

}  // namespace brisel_mux::keeper::handoff::take::testing
