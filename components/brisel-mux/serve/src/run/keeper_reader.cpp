#include "brisel_mux/serve/run/keeper_reader.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/log.hpp"
#include "mux_proto/frame.hpp"

namespace brisel_mux::serve::run {

namespace kp = mux_proto::kp;

namespace {

class Reader {
public:
    Reader(ReaderLinks links, ReaderHooks hooks)
        : links_(std::move(links)), hooks_(std::move(hooks)) {}

    // Reads until the link ends; gives the reason to end the brain with.
    std::string run() {
        for (;;) {
            if (hooks_.wait_for_room) hooks_.wait_for_room();
            auto frame = mux_proto::read_frame(*links_.conn, mux_proto::mw::MAX_PAYLOAD);
            if (!frame) return "the keeper's pipe failed: " + frame.error().message();
            if (!*frame) return "the keeper closed the pipe";
            auto record = kp::Record::from_frame(**frame);
            if (!record) return "an unreadable keeper record: " + record.error().message();
            if (!*record) continue;  // a kind this brain does not know, and may skip
            if (auto end = dispatch(std::move(**record))) return *end;
        }
    }

private:
    std::optional<std::string> dispatch(kp::Record record) {
        if (const auto* state = record.get<kp::HandoffState>()) {
            switch (state->phase) {
                case kp::HANDOFF_UNDER_WAY:
                    mark(state->pid);
                    return std::nullopt;
                case kp::HANDOFF_HANDED_OVER:
                    return move_to_successor(state->pid);
                case kp::HANDOFF_UNDONE:
                    if (links_.watch) links_.watch->forget_successor();
                    links_.outgoing->release_held();
                    break;
                default:
                    break;
            }
        }
        return hooks_.on_record(std::move(record));
    }

    // The keeper will hand itself over: the mark tells it where the brain's
    // records for it end; what the brain sends from now on waits for the
    // successor.
    void mark(uint32_t successor) {
        if (links_.watch) links_.watch->watch_successor(successor);
        if (successor != 0) successor_ = successor;
        (void)links_.outgoing->hold_after(kp::Ping{kp::HANDOFF_MARK});
        BRISEL_LOG(base::log::Level::Info, LOG_TARGET,
                   "keeper handoff: the mark is written; keeping what comes for the successor "
                   "(pid {})",
                   successor);
    }

    std::optional<std::string> move_to_successor(uint32_t pid) {
        auto& clock = *hooks_.clock;
        const auto started = clock.now();
        if (pid == 0) pid = successor_;
        auto attached = links_.attach_successor();
        if (!attached) {
            return "the keeper handed over, and its successor: " + attached.error().message();
        }
        const auto& welcome = attached->welcome;
        BRISEL_LOG(base::log::Level::Info, LOG_TARGET,
                   "keeper handoff: the successor is keeper {}, KP {}, build {}",
                   welcome.keeper_version, welcome.kp, build_text(welcome.keeper_sha));
        if (hooks_.handed_over) hooks_.handed_over(*attached, pid);
        if (links_.watch) links_.watch->follow_successor(pid);
        // The old connection goes once this reader stops reading it.
        (void)links_.outgoing->hand_over(attached->conn);
        const std::chrono::duration<double, std::milli> took = clock.now() - started;
        BRISEL_LOG(base::log::Level::Info, LOG_TARGET,
                   "keeper handoff: attached to the successor (pid {}) {:.1f} ms after its "
                   "predecessor's last word",
                   pid, took.count());
        links_.conn = attached->conn;
        successor_ = 0;
        return std::nullopt;
    }

    ReaderLinks links_;
    ReaderHooks hooks_;
    uint32_t successor_ = 0;  // announced by the mark's phase
};

}  // namespace

void keeper_reader(ReaderLinks links, ReaderHooks hooks) {
    auto lost = hooks.lost;
    const std::string reason = Reader(std::move(links), std::move(hooks)).run();
    lost(reason);
}

}  // namespace brisel_mux::serve::run
