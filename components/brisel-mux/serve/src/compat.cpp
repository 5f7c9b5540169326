#include "brisel_mux/serve/compat.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <span>
#include <utility>

#include "base/log.hpp"
#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/run/threads.hpp"

namespace brisel_mux::serve::compat {

namespace {

using base::json::Json;

constexpr std::string_view LOG_TARGET = "brisel_mux::serve::compat";
// Pieces a client is read in.
constexpr size_t READ_PIECE = 4096;
// How long an ending client waits for its writer to drain.
constexpr std::chrono::seconds WRITER_GRACE{2};
// Client JSON nests no deeper than the wire allows.
constexpr int MAX_DEPTH = 128;

bool blank(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::string_view trim(std::string_view line) {
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return line;
}

// 1 to NAME_LIMIT bytes, no C0 or C1 control character and no DEL. The
// text is UTF-8 (the JSON reader checked it), where U+0080..U+009F are the
// pairs C2 80..C2 9F.
bool usable_name(std::string_view name) {
    if (name.empty() || name.size() > NAME_LIMIT) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 32 || byte == 127) return false;
        if (byte == 0xC2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

// The string member `key` of the request's params, when usable.
std::optional<std::string> name_in(const Json& request, const char* key) {
    const auto params = request.find("params");
    if (params == request.end() || !params->is_object()) return std::nullopt;
    const auto name = params->find(key);
    if (name == params->end() || !name->is_string()) return std::nullopt;
    auto text = name->get<std::string>();
    if (!usable_name(text)) return std::nullopt;
    return text;
}

Json answer(Json id, const char* key, Json value) {
    Json reply = Json::object();
    reply["id"] = std::move(id);
    reply[key] = std::move(value);
    return reply;
}

// Drains `out` onto the connection until it is closed and empty or a write
// fails, then cancels the connection so that its reader ends too.
void write_lines(os::pipe::PipeConn& conn, letters::LineOut& out) {
    while (auto buffer = out.next()) {
        const auto* data = reinterpret_cast<const uint8_t*>(buffer->data());
        if (!conn.write_all(std::span<const uint8_t>(data, buffer->size()))) break;
    }
    conn.cancel();
}

}  // namespace

PeerSubscriptions& PeerSubscriptions::shared() {
    static PeerSubscriptions* const subs = new PeerSubscriptions;  // lives as long as the process
    return *subs;
}

void PeerSubscriptions::drop_dead() {
    std::erase_if(entries_, [](const Entry& entry) {
        const auto writer = entry.writer.lock();
        return !writer || writer->is_closed();
    });
}

void PeerSubscriptions::subscribe(const std::string& name,
                                  const std::shared_ptr<letters::LineOut>& writer) {
    std::lock_guard lock(mu_);
    drop_dead();
    const bool there = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.name == name && entry.writer.lock() == writer;
    });
    if (!there) entries_.push_back(Entry{name, writer});
}

std::vector<std::shared_ptr<letters::LineOut>> PeerSubscriptions::subscribers(
    std::string_view name) {
    std::lock_guard lock(mu_);
    drop_dead();
    std::vector<std::shared_ptr<letters::LineOut>> found;
    for (const auto& entry : entries_) {
        if (entry.name != name) continue;
        if (auto writer = entry.writer.lock()) found.push_back(std::move(writer));
    }
    return found;
}

std::optional<Json> answer_line(std::string_view line, const std::shared_ptr<letters::LineOut>& own,
                                PeerSubscriptions& subs, const Fallback& fallback,
                                std::optional<uint32_t> pid) {
    line = trim(line);
    if (line.empty()) return std::nullopt;
    auto request = base::json::parse(line, MAX_DEPTH);
    const bool peer = request && request->is_object() && request->contains("method") &&
                      (*request)["method"].is_string();
    const std::string method = peer ? (*request)["method"].get<std::string>() : std::string();
    if (method != "peer.subscribe" && method != "peer.mail") return fallback(line, pid);

    const bool subscribing = method == "peer.subscribe";
    const char* key = subscribing ? "session" : "to";
    Json id = request->contains("id") ? (*request)["id"] : Json(nullptr);
    auto name = name_in(*request, key);
    if (!name) {
        return answer(
            std::move(id), "error",
            Json{{"code", "invalid_request"}, {"message", std::string(key) + " is missing"}});
    }
    if (subscribing) {
        subs.subscribe(*name, own);
        return answer(std::move(id), "result", Json::object());
    }
    const auto told = subs.subscribers(*name);
    const Json signal = {{"method", "peer.signal"}, {"params", {{"to", *name}}}};
    for (const auto& writer : told) writer->send(signal);
    return answer(std::move(id), "result", Json{{"told", told.size()}});
}

void serve_client(std::shared_ptr<os::pipe::PipeConn> conn, PeerSubscriptions& subs,
                  const Fallback& fallback) {
    // A brain is never an upgrade's candidate yet, so no client waits for a
    // commit here.
    std::optional<uint32_t> pid;
    if (auto peer = conn->peer_pid()) pid = static_cast<uint32_t>(*peer);

    auto out = std::make_shared<letters::LineOut>();
    // The writer's end of the done channel goes with its work: dropped when
    // the writer ends, or at once when its thread cannot start.
    auto done = std::make_shared<std::promise<void>>();
    auto writer_done = done->get_future();
    run::spawn_named("compat writer", [conn, out, done = std::move(done)] {
        write_lines(*conn, *out);
        done->set_value();
    });

    std::string pending;
    std::array<uint8_t, READ_PIECE> piece{};
    for (;;) {
        auto got = conn->read(piece);
        if (!got || *got == 0) break;
        // Only the new piece can hold the first line end.
        size_t scan = pending.size();
        pending.append(reinterpret_cast<const char*>(piece.data()), *got);
        size_t start = 0;
        size_t end = 0;
        while ((end = pending.find('\n', scan)) != std::string::npos) {
            const std::string_view line(pending.data() + start, end + 1 - start);
            if (auto reply = answer_line(line, out, subs, fallback, pid)) out->send(*reply);
            start = scan = end + 1;
        }
        pending.erase(0, start);
        if (pending.size() > LINE_LIMIT) {
            BRISEL_LOG(base::log::Level::Warn, LOG_TARGET,
                       "a compat client sent {} bytes with no line end; cut off", pending.size());
            break;
        }
    }

    out->close();
    writer_done.wait_for(WRITER_GRACE);
    conn->cancel();
}

void compat_client(const std::shared_ptr<brain::Brain>& brain,
                   std::shared_ptr<os::pipe::PipeConn> conn) {
    serve_client(std::move(conn), PeerSubscriptions::shared(),
                 [brain](std::string_view line, std::optional<uint32_t> pid) {
                     return brain->compat_line(line, pid);
                 });
}

}  // namespace brisel_mux::serve::compat
