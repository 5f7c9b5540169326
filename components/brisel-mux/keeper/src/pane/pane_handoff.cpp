// Freezing a pane for a hand-off, thawing it when the hand-off does not
// happen, and describing it for the successor keeper.
#include <thread>

#include <fmt/format.h>

#include "brisel_mux/keeper/pane/pane.hpp"

namespace brisel_mux::keeper::pane {
namespace kh = mux_proto::kh;

namespace {
// How long one real wait lasts at most, so a deadline on a test clock that
// is moved is noticed.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(10);
}  // namespace

base::Result<bool, std::string> Pane::freeze() {
    bool exit_seen;
    {
        std::lock_guard lock(flags_mu_);
        frozen_ = true;
        exit_seen = exit_seen_;
    }
    // From here on a waiter that sees the program end parks itself.
    if (!exit_seen && !core_.state()->exited) {
        if (!console_open()) {
            return base::fail_with(
                fmt::format("pane {} is being closed; try again once it has gone", id()));
        }
        auto [ack_tx, ack_rx] = make_channel<bool>();
        auto [release_tx, release_rx] = make_channel<bool>();
        {
            std::lock_guard lock(freeze_mu_);
            freeze_release_ = std::move(release_tx);
        }
        // Typed after everything queued before it.
        queue(
            FreezeJob{std::move(ack_tx), std::make_shared<Receiver<bool>>(std::move(release_rx))});
        const auto deadline = clock_.now() + FREEZE_DRAIN_WAIT;
        // A writer that has gone (its input failed) drops the job and with it
        // the acknowledgement's sending end: nothing will come.
        while (clock_.now() < deadline && !ack_rx.ended()) {
            if (ack_rx.recv_for(WAIT_SLICE)) {
                stop_reader();
                return false;
            }
        }
        return base::fail_with(
            fmt::format("pane {}'s input did not drain within {} s: its program is not reading it",
                        id(), FREEZE_DRAIN_WAIT.count() / 1000));
    }
    // The program has ended or is ending: its waiter records the exit.
    if (wait_exit_recorded(FREEZE_EXIT_WAIT)) return true;
    return base::fail_with(fmt::format("pane {}'s exit is taking too long", id()));
}

bool Pane::wait_exit_recorded(base::Millis max) {
    const auto deadline = clock_.now() + max;
    for (;;) {
        if (core_.state()->exited) return true;
        if (clock_.now() >= deadline) return false;
        std::this_thread::sleep_for(FREEZE_EXIT_POLL);
    }
}

void Pane::thaw() {
    {
        // The writer waiting in the freeze job goes on with its queue.
        std::lock_guard lock(freeze_mu_);
        freeze_release_.reset();
    }
    bool waiter_wanted;
    {
        std::lock_guard lock(flags_mu_);
        frozen_ = false;
        waiter_wanted = std::exchange(waiter_wanted_, false);
    }
    bool ended;
    {
        // Once the exit is recorded the output up to it has been reported;
        // nothing may follow it.
        auto s = core_.state();
        ended = s->output_ended || s->exited.has_value();
    }
    if (!ended) start_reader();
    if (waiter_wanted) start_waiter();
}

kh::Pane Pane::handoff_record(handoff::FdBatch& batch) {
    auto s = core_.state();
    const auto& facts = core_.facts();
    kh::Pane r;
    r.pane_id = id();
    r.pid = facts.pid;
    r.create_time = facts.create_time;
    r.argv = facts.argv;
    r.cwd = facts.cwd;
    r.bin_path = facts.bin_path;
    r.console = console_id();
    r.cols = s->cols;
    r.rows = s->rows;
    r.exited = s->exited;
    r.in_offset = in_offset_.load();
    r.answered_through = s->answered.through();
    for (const auto& [client, seq] : s->inputs.entries()) r.inputs.push_back({client, seq});
    auto parts = s->ring.parts();
    r.ring_start = parts.ring_start;
    r.ring = std::move(parts.ring);
    r.bounds = std::move(parts.bounds);
    r.checkpoint_offset = parts.checkpoint_offset;
    r.checkpoint = std::move(parts.checkpoint);

    // One terminal is the pane's input, its output and its console.
    r.in_w = r.out_r = batch.add(io_.get());
    {
        std::lock_guard lock(console_mu_);
        if (console_) r.h_pty_reference = r.in_w;
    }
    std::lock_guard lock(process_mu_);
    // The pane's job is the program's session, named by the program.
    r.process = r.job = batch.add(program_ ? program_->program_fd() : ended_program_.get());
    if (program_ && r.h_pty_reference != 0) {
        r.h_signal = batch.add(program_->reports_fd());
        r.h_con_pty_process = batch.add(program_->shepherd_fd());
    }
    return r;
}

}  // namespace brisel_mux::keeper::pane
