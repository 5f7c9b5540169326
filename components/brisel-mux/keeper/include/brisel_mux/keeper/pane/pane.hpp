// A keeper pane: one program running on a pseudo-terminal the keeper holds.
//
// The pane owns the terminal's master side, the program (started under a
// shepherd, its parent, which reports how it ended through a pipe that a
// successor keeper can be handed), the program's session (its job) and the
// pane's core with the output ring and input ledger. Three threads serve it:
// the reader moves output into the ring and out to the brain, the writer
// types queued input and answers InputAck, the waiter waits for the
// shepherd's report and reports Exited.
//
// For a keeper hand-off a pane is frozen (input drained, reader stopped,
// writer held), described as a record with its descriptors, and adopted by
// the successor; a hand-off that does not happen thaws it.
//
// A pane is shared: the pane table, its threads and the record handling each
// hold a reference. Locks: the core's lock first, then the console lock; the
// writer queue's, reader, process, freeze and flags locks are leaves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "brisel_mux/keeper/brain_link/channel.hpp"
#include "brisel_mux/keeper/brain_link/outbox.hpp"
#include "brisel_mux/keeper/handoff/transport.hpp"
#include "brisel_mux/keeper/pane/core.hpp"
#include "brisel_mux/keeper/pane/shepherd.hpp"
#include "brisel_mux/keeper/pane/writer_job.hpp"
#include "mux_proto/kh.hpp"
#include "mux_proto/kp.hpp"
#include "os/fd.hpp"
#include "os/job.hpp"
#include "os/pipe.hpp"
#include "os/pty.hpp"

namespace brisel_mux::keeper::pane {

// How long the waiter lets the output run on after the program has ended and
// its console has been closed, before it stops the reader itself: processes
// the program left behind may hold the terminal open for ever.
inline constexpr base::Millis OUTPUT_END_WAIT{5000};
// The most start timings the first reader collects.
inline constexpr size_t TIMING_ENTRIES = 32;
// How long a freeze waits for the input queued before it to be typed.
inline constexpr base::Millis FREEZE_DRAIN_WAIT{2000};
// How long a freeze waits for the exit of a program that is ending to be
// recorded, and how often it looks.
inline constexpr base::Millis FREEZE_EXIT_WAIT{6000};
inline constexpr base::Millis FREEZE_EXIT_POLL{5};

// What a pane start made: the terminal (its slave side closed), the running
// program under its shepherd and what it was started as.
struct Started {
    os::pty::Pty pty;
    shepherd::Shepherded program;
    core::PaneFacts facts;
    uint64_t pane = 0;
    uint64_t conn = 0;  // the brain that asked for the pane
    uint16_t cols = 0;
    uint16_t rows = 0;
};

class Pane : public std::enable_shared_from_this<Pane> {
public:
    // Makes the pane record around the started pieces and starts its
    // threads. The reader and writer use their own copies of the terminal's
    // master side; the pane's console is the master itself.
    static base::Result<std::shared_ptr<Pane>> start(
        Started started, std::shared_ptr<outbox::Outbox> outbox,
        base::Clock& clock = base::SystemClock::instance());

    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;
    ~Pane();

    uint64_t id() const { return core_.pane(); }
    uint32_t pid() const { return core_.facts().pid; }
    core::Core& core() { return core_; }
    // Bytes typed into the pane so far: input, replies and interrupts.
    uint64_t in_offset() const { return in_offset_.load(); }
    // Microseconds from the start to the first input typed; none before.
    std::optional<uint64_t> first_key_us() const;

    // Starts the reader unless one runs, a new writer and the waiter; does
    // nothing once the program has ended.
    void begin();

    // A brain's Input and Reply, queued for the writer through the core.
    void input(uint32_t client, uint64_t seq, base::Bytes bytes);
    void reply(uint64_t through, base::Bytes bytes);

    // ---- control ----
    // Resizes the terminal; Resized goes to the brains at the output offset
    // that separates what came before the resize from what came after.
    void resize(uint32_t generation, uint16_t cols, uint16_t rows);
    // Int types the interrupt character after everything queued before it;
    // any other signal ends the program (Leader) or every process of the
    // pane (Group, Tree) with exit code 1.
    void signal(mux_proto::kp::Sig sig, mux_proto::kp::Target target);
    // Closes the console, waits up to `grace_ms` for the program, then ends
    // the pane's processes. Runs on a thread of its own.
    void close(uint32_t grace_ms);
    std::vector<uint64_t> pids();
    std::vector<uint64_t> fg_pgid() const { return {pid()}; }
    bool console_open();

    void start_reader();
    void stop_reader();
    // True while a reader runs (for tests and diagnostics).
    bool reading();

    // ---- hand-off ----
    // The console this keeper's panes are made by: the system's own
    // pseudo-terminals.
    static mux_proto::kh::ConsoleId console_id() { return {mux_proto::kh::ConsoleId::INBOX, {}}; }
    // Drains the input queued so far and stops the reader, so nothing moves
    // while the pane is described for a successor keeper. False: frozen;
    // true: the program has ended and its exit is recorded. An error: the
    // hand-off must not go on with this pane, which stays frozen until
    // thawed.
    base::Result<bool, std::string> freeze();
    // Undoes a freeze: the writer goes on, the reader starts again unless
    // the output has ended, and a waiter that stopped meanwhile restarts.
    void thaw();
    // The pane as a successor keeper adopts it. Its descriptors are added to
    // `batch`; the record's handle fields are their indexes.
    mux_proto::kh::Pane handoff_record(handoff::FdBatch& batch);
    // Rebuilds a pane another keeper handed over from its record and the
    // descriptors that came with it (`got`). Its threads start with
    // `begin`. The error says what is missing or does not fit.
    static base::Result<std::shared_ptr<Pane>, std::string> adopt(
        mux_proto::kh::Pane record, const handoff::Received& got,
        std::shared_ptr<outbox::Outbox> outbox, base::Clock& clock = base::SystemClock::instance());

private:
    struct Token {};
    // What a pane is made of besides its core.
    struct Pieces {
        std::optional<os::Fd> console;  // the terminal's master; none once closed
        os::Fd io;                      // the reader's and writer's end of it
        // None for an adopted pane whose program had ended; that pane keeps
        // only the program's pidfd, to hand on.
        std::optional<shepherd::Shepherded> program;
        os::Fd ended_program;
        std::optional<base::MonoTime> started_at;  // none for an adopted pane
        uint64_t in_offset = 0;
    };

public:
    Pane(Token, uint64_t pane, core::PaneFacts facts, core::CoreState state, Pieces pieces,
         std::shared_ptr<outbox::Outbox> outbox, base::Clock& clock);

private:
    void queue(WriterJob job);
    // Takes the console out and closes it: the program is hung up, as
    // closing its terminal does. True when it was still open.
    bool close_console();
    // Ends the program (and with `whole_job` every process of its session)
    // so that its exit reads as code 1.
    base::Status end_processes(bool whole_job);
    // Waits for the program to end without collecting it; true when it has.
    bool wait_exit(std::optional<base::Millis> timeout);
    // How the program ended, once its shepherd has said so.
    mux_proto::kp::ExitStatus collect_exit();
    // Waits on the pane's clock for the exit to be recorded.
    bool wait_exit_recorded(base::Millis max);
    void start_waiter();

    void reader_body(std::shared_ptr<os::pipe::PipeConn> conn);
    void writer_body(Receiver<WriterJob> jobs);
    void waiter_body();

    base::Clock& clock_;
    core::Core core_;
    const std::optional<base::MonoTime> started_at_;
    const os::job::Job job_;
    // The keeper's end of the terminal for the reader and writer.
    const os::Fd io_;

    std::mutex console_mu_;
    std::optional<os::Fd> console_;  // under console_mu_

    std::mutex process_mu_;
    std::optional<shepherd::Shepherded> program_;  // under process_mu_
    const os::Fd ended_program_;
    // Set before the keeper kills the program, whose end then reads as
    // code 1.
    std::atomic<bool> ended_by_keeper_{false};

    std::atomic<uint64_t> in_offset_{0};
    std::atomic<uint64_t> first_key_us_{UINT64_MAX};
    std::atomic<bool> timing_claimed_{false};

    std::mutex writer_mu_;
    Sender<WriterJob> writer_;  // under writer_mu_; empty before begin and once retired

    std::mutex freeze_mu_;
    Sender<bool> freeze_release_;  // under freeze_mu_; held while frozen

    // The freeze state and the waiter's hand-shake with freeze and thaw.
    std::mutex flags_mu_;
    bool frozen_ = false;         // under flags_mu_
    bool exit_seen_ = false;      // under flags_mu_
    bool waiter_wanted_ = false;  // under flags_mu_

    std::mutex reader_mu_;
    std::optional<os::thread::NamedThread> reader_;    // under reader_mu_
    std::shared_ptr<os::pipe::PipeConn> reader_conn_;  // under reader_mu_
    std::atomic<bool> reader_stop_{false};
    std::mutex done_mu_;
    std::condition_variable done_cv_;
    bool reader_done_ = true;  // under done_mu_
};

}  // namespace brisel_mux::keeper::pane
