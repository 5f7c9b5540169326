// The two reports that describe a brain: the HELLO every client connection
// is greeted with, and the "mux.info" document.
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "base/utf8.hpp"
#include "brain_members.hpp"
#include "brisel_mux/serve/heap.hpp"
#include "heap_bytes.hpp"
#include "os/platform.hpp"
#include "os/process.hpp"

namespace brisel_mux::serve::brain {

namespace {

using base::json::Json;

// COMPUTERNAME, else HOSTNAME, else the system's name for the machine; a
// variable that is not UTF-8 counts as unset.
std::string host_name() {
    for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && base::utf8::is_valid(std::string_view(value))) return value;
    }
    std::array<char, 256> buffer{};
    if (gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
    std::string text(buffer.data());
    return base::utf8::is_valid(text) ? text : std::string();
}

Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

const char* state_name(pane::SubState state) {
    switch (state) {
        case pane::SubState::NeedsSnapshot:
            return "Waiting";
        case pane::SubState::Streaming:
            return "Live";
        case pane::SubState::Paused:
            return "Paused";
        case pane::SubState::Lagged:
            return "Lagged";
        case pane::SubState::Waiting:
            break;
    }
    return nullptr;
}

// What the session knows of a pane, read under the control plane's lock.
struct SessionFacts {
    std::string id;
    std::vector<std::string> argv;
    std::optional<std::string> title;
    std::optional<std::string> cwd;
};

}  // namespace

mux_proto::hello::ServerHello Brain::server_hello() const {
    const KeeperFacts keeper = this->keeper();
    mux_proto::hello::ServerHello hello;
    std::lock_guard lock(m_->plane_mu);
    hello.proto = mux_proto::hello::PROTO;
    hello.instance = m_->instance;
    hello.instance_uuid = m_->plane.session().ids.instance_uuid;
    hello.boot_id = keeper.boot_id;
    hello.mux_version = std::string(mux_proto::hello::MUX_VERSION);
    hello.binary_sha = binary_sha().value_or("");
    hello.vt_version = std::string(mux_proto::hello::VT_VERSION);
    hello.keeper = mux_proto::hello::KeeperInfo{keeper.version, keeper.kp, keeper.sha};
    hello.machine = mux_proto::hello::MachineInfo{
        std::string(os::platform::os_name()), std::string(os::platform::arch_name()), host_name()};
    return hello;
}

Json Brain::info() const {
    const auto panes = this->panes();
    Json pane_list = Json::array();
    for (const auto& pane : panes) {
        SessionFacts facts;
        {
            std::lock_guard lock(m_->plane_mu);
            if (auto found = m_->plane.session().pane_of_keeper(pane->id())) {
                facts = SessionFacts{found->first, found->second->argv, found->second->title,
                                     found->second->cwd};
            }
        }
        Json item = Json::object();
        auto [lock, wire] = pane->lock_wire();
        item["pane"] = facts.id;
        item["keeper"] = pane->id();
        item["adopted"] = pane->adopted.load();
        item["argv"] = facts.argv;
        item["cols"] = wire.cols;
        item["rows"] = wire.rows;
        item["tape_start"] = wire.tape.start();
        item["tape_end"] = wire.tape.end();
        item["tape_bytes"] = wire.tape.bytes();
        item["term_offset"] = pane->term_offset();
        const auto& c = pane->counters;
        item["replies"] = c.replies.load();
        item["checksums"] = c.checksums.load();
        item["checkpoints"] = c.checkpoints.load();
        item["checkpoints_vt_only"] = c.escape_only_checkpoints.load();
        item["checkpoints_refused"] = c.refused_checkpoints.load();
        item["compacted"] = pane->compacted.load();
        item["compactions"] = c.compactions.load();
        item["rebuilds"] = c.rebuilds.load();
        item["rebuild_micros"] = c.rebuild_us.load();
        item["bells"] = c.bells.load();
        item["title"] = text_or_null(facts.title);
        item["cwd"] = text_or_null(facts.cwd);
        item["bracketed_paste"] = pane->bracketed_paste.load();
        Json subs = Json::array();
        for (const pane::Watch& w : wire.watchers) {
            Json s = Json::object();
            if (const char* name = state_name(w.state)) {
                s["state"] = name;
            } else {
                s["state"] = "Seeding { from: " + std::to_string(w.wait_offset) + " }";
            }
            s["sent"] = w.sent;
            s["outstanding"] = w.in_flight;
            s["snapshots"] = w.snapshots;
            s["lagged"] = w.lags;
            subs.push_back(std::move(s));
        }
        item["subs"] = std::move(subs);
        item["exit"] = wire.exit ? Json{{"code", wire.exit->code},
                                        {"how", wire.exit->how},
                                        {"at_offset", wire.exit->at}}
                                 : Json(nullptr);
        pane_list.push_back(std::move(item));
    }

    const KeeperFacts keeper = this->keeper();
    const auto sha = binary_sha();
    Json doc = Json::object();
    doc["instance"] = m_->instance;
    doc["mux_version"] = std::string(mux_proto::hello::MUX_VERSION);
    doc["binary_sha"] = text_or_null(sha);
    auto exe = os::process::own_executable();
    doc["exe"] = exe ? Json(base::utf8::lossy(exe->string())) : Json(nullptr);
    // No live upgrade or keeper hand-off runs in this brain yet.
    doc["upgrade"] = Json{{"candidate", is_candidate()}, {"superseded", superseded()}};
    doc["keeper_handoff"] = Json(nullptr);
    doc["keeper_boot_id"] = keeper.boot_id;
    doc["keeper_version"] = keeper.version;
    doc["keeper_sha"] = keeper.sha;
    doc["kp"] = keeper.kp;
    doc["pid"] = static_cast<int64_t>(getpid());
    const auto allocated = heap_bytes();
    doc["heap"] = Json{{"allocated", allocated ? Json(*allocated) : Json(nullptr)},
                       {"given_back", heap::calls()}};
    {
        std::lock_guard lock(m_->plane_mu);
        const auto& session = m_->plane.session();
        size_t tabs = 0;
        for (const auto& space : session.spaces) tabs += space.tabs.size();
        Json s = Json::object();
        s["instance_uuid"] = session.ids.instance_uuid;
        s["rev"] = session.rev;
        s["spaces"] = session.spaces.size();
        s["tabs"] = tabs;
        s["panes"] = session.panes.size();
        s["subscribers"] = m_->plane.subscribers().size();
        s["keeper_boot_id"] = session.keeper_boot_id;
        doc["session"] = std::move(s);
    }
    doc["agents"] = m_->agents.info();
    doc["folders"] = m_->folders.info();
    doc["peers"] = m_->relay.info();
    doc["screens"] = m_->sched->info();
    doc["panes"] = std::move(pane_list);
    return doc;
}

}  // namespace brisel_mux::serve::brain
