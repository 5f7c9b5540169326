// Adopting a pane that the keeper before this one handed over.
#include <fmt/format.h>

#include "brisel_mux/keeper/pane/pane.hpp"
#include "mux_proto/kh_conversation.hpp"
#include "os/pty.hpp"

namespace brisel_mux::keeper::pane {
namespace kh = mux_proto::kh;

namespace {

using Refusal = base::Result<os::Fd, std::string>;

// The descriptor a handle field names, or the words that it did not come.
Refusal take(const handoff::Received& got, uint64_t index, std::string_view missing) {
    auto fd = got.take(index);
    if (!fd || !*fd) return base::fail_with(std::string(missing));
    return std::move(**fd);
}

Refusal take_named(const handoff::Received& got, uint64_t index, std::string_view name) {
    return take(got, index, fmt::format("no {} came", name));
}

core::CoreState adopted_state(kh::Pane& record) {
    core::CoreState s;
    s.ring = ring::Ring::from_parts(
        ring::RingParts{record.ring_start, std::move(record.ring), std::move(record.bounds),
                        record.checkpoint_offset, std::move(record.checkpoint)});
    std::vector<std::pair<uint32_t, uint64_t>> inputs;
    inputs.reserve(record.inputs.size());
    for (const auto& mark : record.inputs) inputs.emplace_back(mark.client, mark.input_seq);
    s.inputs = ledger::InputLedger::from_entries(inputs);
    s.answered = ledger::Answered(record.answered_through);
    // No brain takes the pane's events until one attaches.
    s.live = 0;
    s.exited = record.exited;
    s.cols = record.cols;
    s.rows = record.rows;
    return s;
}

}  // namespace

base::Result<std::shared_ptr<Pane>, std::string> Pane::adopt(kh::Pane record,
                                                             const handoff::Received& got,
                                                             std::shared_ptr<outbox::Outbox> outbox,
                                                             base::Clock& clock) {
    if (auto refusal = kh::adoption_refusal(record, console_id())) {
        return base::fail_with(std::move(*refusal));
    }
    // One terminal serves as input and output here; both must have come.
    auto io = take_named(got, record.in_w, "input pipe");
    if (!io) return base::fail_with(io.error());
    if (auto out = take_named(got, record.out_r, "output pipe"); !out) {
        return base::fail_with(out.error());
    }
    auto child = take_named(got, record.process, "child");
    if (!child) return base::fail_with(child.error());
    // The job is the program's session: its pidfd names it already.
    if (auto job = take_named(got, record.job, "job"); !job) return base::fail_with(job.error());

    Pieces pieces;
    pieces.io = std::move(*io);
    pieces.in_offset = record.in_offset;
    if (record.exited) {
        // An ended pane needs no terminal and no shepherd; whatever of them
        // came is closed with `got`.
        pieces.ended_program = std::move(*child);
    } else {
        const auto missing = std::string(kh::PTY_HANDLES_MISSING);
        auto reports = take(got, record.h_signal, missing);
        auto console = take(got, record.h_pty_reference, missing);
        auto shepherd = take(got, record.h_con_pty_process, missing);
        if (!reports || !console || !shepherd) return base::fail_with(missing);
        if (auto size = os::pty::size_of(console->get()); !size) {
            return base::fail_with("cannot rebuild its pseudoconsole: " + size.error().message());
        }
        auto program =
            shepherd::Shepherded::adopt(static_cast<pid_t>(record.pid), std::move(*child),
                                        std::move(*shepherd), std::move(*reports));
        if (!program)
            return base::fail_with("cannot watch its child: " + program.error().message());
        pieces.console = std::move(*console);
        pieces.program.emplace(std::move(*program));
    }

    core::PaneFacts facts;
    facts.pid = record.pid;
    facts.create_time = record.create_time;
    facts.argv = std::move(record.argv);
    facts.cwd = std::move(record.cwd);
    facts.bin_path = std::move(record.bin_path);
    auto state = adopted_state(record);
    return std::make_shared<Pane>(Token{}, record.pane_id, std::move(facts), std::move(state),
                                  std::move(pieces), std::move(outbox), clock);
}

}  // namespace brisel_mux::keeper::pane
