// The pane streams of a connection: OPEN, the watcher's credit, pause and
// resume, keystrokes and pastes for the keeper, resizes and CLOSE.
#include <fmt/format.h>

#include "base/log.hpp"
#include "brain_members.hpp"
#include "brisel_mux/serve/connection.hpp"
#include "brisel_mux/serve/paste.hpp"
#include "brisel_mux/serve/sub.hpp"
#include "brisel_mux/serve/verbs/numbers.hpp"
#include "connection_internal.hpp"

namespace brisel_mux::serve::brain {

namespace mw = mux_proto::mw;
namespace kp = mux_proto::kp;
using base::log::Level;

namespace {

// Whether a watcher other than a paused one is left; the actor compacts a
// pane nobody watches after a while.
bool anyone_watching(const pane::Wire& wire) {
    for (const pane::Watch& w : wire.watchers) {
        if (w.state != pane::SubState::Paused) return true;
    }
    return false;
}

// Streams one watcher from the tape under its client's credit.
bool stream_watch(pane::Watch& w, const tape::Tape& tape, const std::optional<pane::Exit>& exit) {
    auto out = w.out.lock();
    if (!out) return false;
    sub::Sub s(std::move(out), w.stream_id, w.client, w.history);
    s.state = static_cast<sub::State>(w.state);
    s.wait_offset = w.wait_offset;
    s.pos = w.pos;
    s.in_flight = w.in_flight;
    s.sent = w.sent;
    s.exit_sent = w.exit_sent;
    std::optional<sub::PaneExit> ended;
    if (exit) ended = sub::PaneExit{static_cast<uint32_t>(exit->code), exit->how, exit->at};
    const bool restart = s.pump(tape, ended);
    w.state = static_cast<pane::SubState>(s.state);
    w.pos = s.pos;
    w.in_flight = s.in_flight;
    w.sent = s.sent;
    w.exit_sent = s.exit_sent;
    w.lags += s.lags;
    return restart;
}

}  // namespace

WatchRoutes client_routes() {
    WatchRoutes routes;
    routes.stream = stream_watch;
    routes.input_ack = [](const pane::Watch& w, uint64_t input_seq, uint64_t after) {
        if (auto out = w.out.lock()) out->push(w.stream_id, mw::rec::InputAck{input_seq, after});
    };
    return routes;
}

base::Bytes sleep_notice(std::string_view pane_id) {
    const std::string text = fmt::format(
        "\x1b[H\x1b[2J\x1b[2m{} sleeps: nothing of its screen was kept\x1b[0m", pane_id);
    return base::Bytes(text.begin(), text.end());
}

void Connection::on_pane_stream(uint32_t stream, const mw::Record& record) {
    if (const auto* open_record = record.get_if<mw::rec::Open>()) {
        open(stream, *open_record);
        return;
    }
    if (auto it = open_.find(stream); it != open_.end()) {
        const std::shared_ptr<pane::Pane> pane = it->second;
        on_open_stream(stream, pane, record);
        return;
    }
    const auto* input = record.get_if<mw::rec::Input>();
    const auto* paste_record = record.get_if<mw::rec::Paste>();
    if (sleeping_.contains(stream)) {
        if (input || paste_record) {
            refuse_input(stream, input ? input->input_seq : paste_record->input_seq, 0,
                         std::string(mw::refused::PANE_SLEEPS));
        } else if (record.get_if<mw::rec::Close>()) {
            sleeping_.erase(stream);
            out_->forget(stream);
            out_->control(stream, mw::rec::Ended{mw::ended::DETACHED, ""});
        }
        return;
    }
    if (input || paste_record) {
        refuse_input(stream, input ? input->input_seq : paste_record->input_seq, 0,
                     std::string(mw::refused::NO_PANE));
        return;
    }
    BRISEL_LOG(Level::Info, LOG_TARGET, "client {}: stream {}: no pane is open on it", id(),
               stream);
}

void Connection::open(uint32_t stream, const mw::rec::Open& record) {
    if (open_.contains(stream) || sleeping_.contains(stream)) {
        BRISEL_LOG(Level::Info, LOG_TARGET,
                   "client {}: stream {} is already open; a second OPEN on it is dropped", id(),
                   stream);
        return;
    }
    auto asked = mw::Open::from_json(record.json);
    if (!asked) {
        out_->push(stream, mw::rec::Ended{mw::ended::REFUSED, asked.error().message()});
        return;
    }
    bool sleeps = false;
    {
        auto [lock, plane] = brain_->plane();
        const auto& panes = plane.session().panes;
        if (auto it = panes.find(asked->pane); it != panes.end()) {
            sleeps = it->second.dormant && it->second.keeper == 0;
        }
    }
    if (sleeps) {
        // Nothing of a sleeping pane's screen is kept yet: the client sees
        // the notice.
        out_->open_stream(stream);
        out_->push(stream, mw::rec::Snapshot{0, 80, 24, 0, sleep_notice(asked->pane)});
        sleeping_.emplace(stream, asked->pane);
        return;
    }
    std::shared_ptr<pane::Pane> pane;
    if (auto number = verbs::keeper_number(*brain_, asked->pane)) pane = brain_->pane(*number);
    if (!pane) {
        out_->push(stream, mw::rec::Ended{mw::ended::REFUSED,
                                          fmt::format("no pane {} here", quote_text(asked->pane))});
        return;
    }
    out_->open_stream(stream);
    {
        auto [lock, wire] = pane->lock_wire();
        pane::Watch watch;
        watch.conn_id = id();
        watch.stream_id = stream;
        watch.client = client_.value_or(0);
        watch.history = asked->history;
        watch.out = out_;
        if (asked->mode == mw::Open::MODE_PAUSED) {
            watch.state = pane::SubState::Paused;
        } else {
            const bool resume = asked->from_offset.has_value() &&
                                (!asked->boot_id || same_keeper_boot(*asked->boot_id));
            const pane::Pickup pick = wire.pickup(resume, asked->from_offset.value_or(0));
            if (const auto* s = std::get_if<pane::PickStreaming>(&pick)) {
                watch.state = pane::SubState::Streaming;
                watch.pos = s->pos;
            } else if (const auto* w = std::get_if<pane::PickWaiting>(&pick)) {
                watch.state = pane::SubState::Waiting;
                watch.wait_offset = w->offset;
            }
        }
        wire.watchers.push_back(std::move(watch));
        pane::Watch& added = wire.watchers.back();
        if (added.state == pane::SubState::NeedsSnapshot) {
            pane->ask_snapshot(added);
        } else if (added.state != pane::SubState::Paused) {
            pane->pump_one(wire, id(), stream, stream_watch);
        }
    }
    open_[stream] = std::move(pane);
}

void Connection::on_open_stream(uint32_t stream, const std::shared_ptr<pane::Pane>& pane,
                                const mw::Record& record) {
    if (const auto* input = record.get_if<mw::rec::Input>()) {
        if (input->data.size() > INPUT_LIMIT) {
            refuse_input(stream, input->input_seq, INPUT_LIMIT,
                         std::string(mw::refused::INPUT_TOO_LONG));
            return;
        }
        type(stream, *pane, input->input_seq, input->data);
        return;
    }
    if (const auto* p = record.get_if<mw::rec::Paste>()) {
        if (p->text.size() > PASTE_LIMIT) {
            refuse_input(stream, p->input_seq, PASTE_LIMIT,
                         mw::refused::paste_too_long(p->text.size()));
            return;
        }
        if (pane->exited.load()) {
            refuse_input(stream, p->input_seq, 0, std::string(mw::refused::PROGRAM_EXITED));
            return;
        }
        type(stream, *pane, p->input_seq,
             paste::paste_bytes(base::as_bytes(p->text), pane->bracketed_paste.load()));
        return;
    }
    if (const auto* r = record.get_if<mw::rec::Resize>()) {
        resize(*pane, *r);
        return;
    }
    const base::MonoTime now = brain_->clock().now();
    if (const auto* c = record.get_if<mw::rec::Credit>()) {
        auto [lock, wire] = pane->lock_wire();
        if (pane::Watch* w = wire.sub(id(), stream)) {
            w->in_flight -= std::min<uint64_t>(w->in_flight, c->bytes);
            pane->pump_one(wire, id(), stream, stream_watch);
            wire.give_back(now);
        }
        return;
    }
    if (record.get_if<mw::rec::Pause>()) {
        bool untouched = false;
        {
            auto [lock, wire] = pane->lock_wire();
            if (pane::Watch* w = wire.sub(id(), stream)) w->state = pane::SubState::Paused;
            wire.give_back(now);
            untouched = !anyone_watching(wire);
        }
        if (untouched) pane->tell(pane::Touch{});
        return;
    }
    if (const auto* r = record.get_if<mw::rec::Resume>()) {
        auto [lock, wire] = pane->lock_wire();
        const pane::Pickup pick = wire.pickup(r->have_offset != mw::HAVE_NOTHING, r->have_offset);
        pane::Watch* w = wire.sub(id(), stream);
        if (w == nullptr) return;
        if (const auto* s = std::get_if<pane::PickStreaming>(&pick)) {
            w->state = pane::SubState::Streaming;
            w->pos = s->pos;
            pane->pump_one(wire, id(), stream, stream_watch);
        } else if (const auto* wait = std::get_if<pane::PickWaiting>(&pick)) {
            w->state = pane::SubState::Waiting;
            w->wait_offset = wait->offset;
            pane->pump_one(wire, id(), stream, stream_watch);
        } else {
            pane->ask_snapshot(*w);
        }
        return;
    }
    if (record.get_if<mw::rec::Resnapshot>()) {
        auto [lock, wire] = pane->lock_wire();
        if (pane::Watch* w = wire.sub(id(), stream)) pane->ask_snapshot(*w);
        return;
    }
    if (record.get_if<mw::rec::Close>()) {
        unwatch(*pane, stream);
        open_.erase(stream);
        out_->forget(stream);
        out_->control(stream, mw::rec::Ended{mw::ended::DETACHED, ""});
        return;
    }
    BRISEL_LOG(Level::Info, LOG_TARGET, "client {}: stream {}: a {:#04x} is not for a server", id(),
               stream, record.kind());
}

void Connection::type(uint32_t stream, const pane::Pane& pane, uint64_t input_seq,
                      base::Bytes bytes) {
    if (pane.exited.load()) {
        refuse_input(stream, input_seq, 0, std::string(mw::refused::PROGRAM_EXITED));
        return;
    }
    const bool enter = std::find(bytes.begin(), bytes.end(), uint8_t{0x0d}) != bytes.end();
    brain_->sink().send(kp::Input{pane.id(), client_.value_or(0), input_seq, std::move(bytes)});
    const base::MonoTime now = brain_->clock().now();
    out_->touch(stream, now);
    if (enter) brain_->agents().note_state(pane.id(), 0, now);
}

void Connection::resize(pane::Pane& pane, const mw::rec::Resize& r) {
    if (r.cols < 2 || r.rows == 0) {
        BRISEL_LOG(Level::Info, LOG_TARGET, "pane {}: a size of {}x{} is too small", pane.id(),
                   r.cols, r.rows);
        return;
    }
    const uint32_t client = client_.value_or(0);
    uint32_t generation = 0;
    {
        auto [lock, wire] = pane.lock_wire();
        if (r.claim == 1) {
            wire.size_claim = client;
        } else if (wire.size_claim && *wire.size_claim != client) {
            return;
        }
        generation = wire.size_generation;
        wire.size_generation = generation == UINT32_MAX ? 1 : generation + 1;
        if (wire.pending_resizes.size() >= pane::Wire::MAX_PENDING_RESIZES) {
            wire.pending_resizes.pop_front();
        }
        wire.pending_resizes.push_back(pane::SizeRequest{generation, r.gen, r.cols, r.rows});
    }
    brain_->sink().send(kp::Resize{pane.id(), generation, r.cols, r.rows});
    if (r.px_w != 0 && r.px_h != 0) {
        pane.tell(pane::CellSize{static_cast<uint16_t>(r.px_w / r.cols),
                                 static_cast<uint16_t>(r.px_h / r.rows)});
    }
}

void Connection::unwatch(pane::Pane& pane, uint32_t stream) {
    bool untouched = false;
    {
        auto [lock, wire] = pane.lock_wire();
        std::erase_if(wire.watchers, [&](const pane::Watch& w) {
            return w.conn_id == id() && w.stream_id == stream;
        });
        wire.give_back(brain_->clock().now());
        untouched = !anyone_watching(wire);
    }
    if (untouched) pane.tell(pane::Touch{});
}

}  // namespace brisel_mux::serve::brain
