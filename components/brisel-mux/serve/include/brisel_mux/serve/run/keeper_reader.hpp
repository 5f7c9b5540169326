// The keeper reader: the one thread that reads what the keeper sends.
//
// It reads one record at a time, in order, and hands each to the brain's
// record handler, except the keeper's hand-off to a successor keeper, which
// it deals with itself: it writes the hand-off mark, holds back what the
// brain sends meanwhile, attaches to the successor, moves the brain's
// outgoing pipe and its own reading there, and flushes what it held. Every
// end of the link ends the brain through its keeper-lost exit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "brisel_mux/serve/run/attach.hpp"
#include "brisel_mux/serve/run/keeper_watch.hpp"
#include "brisel_mux/serve/run/kp_pipe.hpp"
#include "mux_proto/kp.hpp"
#include "os/pipe.hpp"

namespace brisel_mux::serve::run {

struct ReaderLinks {
    std::shared_ptr<os::pipe::PipeConn> conn;  // read from; replaced after a hand-off
    std::shared_ptr<KpPipe> outgoing;
    std::shared_ptr<KeeperWatch> watch;  // none when no keeper is watched
    // Attaches to the successor keeper (the same socket, the same token).
    std::function<base::Result<Attached>()> attach_successor;
};

struct ReaderHooks {
    // A record the reader does not consume itself; a text ends the brain.
    std::function<std::optional<std::string>(mux_proto::kp::Record)> on_record;
    // The brain's keeper-lost exit. It does not return in service; when it
    // does (in tests), the reader returns.
    std::function<void(const std::string& reason)> lost;
    // Waits while the panes' mailboxes hold too much output.
    std::function<void()> wait_for_room;
    // The successor keeper's Welcome and process, once attached.
    std::function<void(const Attached&, uint32_t pid)> handed_over;
    base::Clock* clock = &base::SystemClock::instance();
};

// The thread's body.
void keeper_reader(ReaderLinks links, ReaderHooks hooks);

}  // namespace brisel_mux::serve::run
