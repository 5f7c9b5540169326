#include "brisel_mux/keeper/pane/pane.hpp"

#include <csignal>

#include <fmt/format.h>

#include "base/log.hpp"
#include "os/fd.hpp"

namespace brisel_mux::keeper::pane {
namespace kp = mux_proto::kp;

namespace {

constexpr std::string_view TARGET = "keeper";

core::CoreState initial_state(uint64_t conn, uint16_t cols, uint16_t rows) {
    core::CoreState s;
    s.live = conn;
    s.cols = cols;
    s.rows = rows;
    return s;
}

}  // namespace

Pane::Pane(Token, uint64_t pane, core::PaneFacts facts, core::CoreState state, Pieces pieces,
           std::shared_ptr<outbox::Outbox> outbox, base::Clock& clock)
    : clock_(clock),
      core_(std::move(outbox), pane, std::move(facts), std::move(state), clock),
      started_at_(pieces.started_at),
      job_(os::job::Job::of_session(static_cast<pid_t>(core_.facts().pid))),
      io_(std::move(pieces.io)),
      console_(std::move(pieces.console)),
      program_(std::move(pieces.program)),
      ended_program_(std::move(pieces.ended_program)),
      in_offset_(pieces.in_offset) {}

Pane::~Pane() {
    // Every thread of the pane holds a reference to it, so none runs now but
    // possibly a reader that was never stopped (a pane dropped mid-start).
    stop_reader();
}

base::Result<std::shared_ptr<Pane>> Pane::start(Started started,
                                                std::shared_ptr<outbox::Outbox> outbox,
                                                base::Clock& clock) {
    const auto started_at = clock.now();
    auto io = os::duplicate(started.pty.master());
    if (!io) {
        // No pane to hold the program: it must not run on unseen.
        (void)os::job::terminate(os::job::Job::of_session(started.program.pid()));
        (void)started.program.signal(SIGKILL);
        started.program.wait(std::nullopt);
        return base::fail(io.error());
    }
    Pieces pieces;
    pieces.console = started.pty.take_master();
    pieces.io = std::move(*io);
    pieces.program.emplace(std::move(started.program));
    pieces.started_at = started_at;
    auto pane = std::make_shared<Pane>(Token{}, started.pane, std::move(started.facts),
                                       initial_state(started.conn, started.cols, started.rows),
                                       std::move(pieces), std::move(outbox), clock);
    pane->begin();
    return pane;
}

std::optional<uint64_t> Pane::first_key_us() const {
    const uint64_t us = first_key_us_.load();
    if (us == UINT64_MAX) return std::nullopt;
    return us;
}

void Pane::begin() {
    if (core_.is_finished()) return;
    start_reader();
    auto [tx, rx] = make_channel<WriterJob>();
    {
        std::lock_guard lock(writer_mu_);
        writer_ = std::move(tx);
    }
    auto self = shared_from_this();
    const std::string id = std::to_string(this->id());
    auto writer = os::thread::NamedThread::start(
        "pane " + id + " writer",
        [self, jobs = std::make_shared<Receiver<WriterJob>>(std::move(rx))]() mutable {
            self->writer_body(std::move(*jobs));
        });
    // Without a writer the pane cannot work; losing a thread start twice
    // means the process is out of resources.
    if (!writer) {
        BRISEL_LOG(base::log::Level::Error, TARGET, "pane {}: cannot start its writer: {}",
                   this->id(), writer.error().message());
        std::abort();
    }
    writer->detach();
    start_waiter();
}

void Pane::start_waiter() {
    auto self = shared_from_this();
    auto waiter = os::thread::NamedThread::start("pane " + std::to_string(id()) + " waiter",
                                                 [self] { self->waiter_body(); });
    if (!waiter) {
        BRISEL_LOG(base::log::Level::Error, TARGET, "pane {}: cannot start its waiter: {}", id(),
                   waiter.error().message());
        std::abort();
    }
    waiter->detach();
}

void Pane::queue(WriterJob job) {
    std::lock_guard lock(writer_mu_);
    // No writer (retired, or its input failed): the job is dropped and the
    // brain resends after it reconnects.
    (void)writer_.send(std::move(job));
}

void Pane::input(uint32_t client, uint64_t seq, base::Bytes bytes) {
    core_.input(client, seq, std::move(bytes), [this](WriterJob job) { queue(std::move(job)); });
}

void Pane::reply(uint64_t through, base::Bytes bytes) {
    core_.reply(through, std::move(bytes), [this](WriterJob job) { queue(std::move(job)); });
}

// ---- reader ----

void Pane::start_reader() {
    std::lock_guard lock(reader_mu_);
    if (reader_ && reader_->joinable()) {
        std::lock_guard done(done_mu_);
        if (!reader_done_) return;
    }
    if (reader_) reader_->join();
    reader_.reset();
    auto copy = os::duplicate(io_.get());
    std::optional<os::pipe::PipeConn> conn;
    if (copy) {
        auto adopted = os::pipe::PipeConn::adopt(std::move(*copy));
        if (adopted)
            conn.emplace(std::move(*adopted));
        else
            copy = base::fail(adopted.error());
    }
    if (!conn) {
        BRISEL_LOG(base::log::Level::Error, TARGET, "pane {}: cannot read its output: {}", id(),
                   copy.error().message());
        return;
    }
    reader_conn_ = std::make_shared<os::pipe::PipeConn>(std::move(*conn));
    reader_stop_.store(false);
    {
        std::lock_guard done(done_mu_);
        reader_done_ = false;
    }
    auto self = shared_from_this();
    auto thread =
        os::thread::NamedThread::start("pane " + std::to_string(id()) + " reader",
                                       [self, conn = reader_conn_] { self->reader_body(conn); });
    if (!thread) {
        BRISEL_LOG(base::log::Level::Error, TARGET, "pane {}: cannot start its reader: {}", id(),
                   thread.error().message());
        std::abort();
    }
    reader_ = std::move(*thread);
}

bool Pane::reading() {
    std::lock_guard lock(reader_mu_);
    if (!reader_) return false;
    std::lock_guard done(done_mu_);
    return !reader_done_;
}

void Pane::stop_reader() {
    reader_stop_.store(true);
    core_.notify_room();
    std::optional<os::thread::NamedThread> thread;
    std::shared_ptr<os::pipe::PipeConn> conn;
    {
        std::lock_guard lock(reader_mu_);
        thread = std::move(reader_);
        reader_.reset();
        conn = std::move(reader_conn_);
    }
    if (!thread) return;
    // The cancel wakes a blocked read and fails every later one.
    if (conn) conn->cancel();
    if (thread->joinable() && thread->id() != std::this_thread::get_id())
        thread->join();
    else if (thread->joinable())
        thread->detach();
}

void Pane::reader_body(std::shared_ptr<os::pipe::PipeConn> conn) {
    std::vector<uint8_t> buf(core::MAX_READ);
    struct Timing {
        double returned_ms, waited_ms;
        uint64_t offset;
    };
    std::vector<Timing> timings;
    bool timing = started_at_ && !timing_claimed_.exchange(true);
    uint64_t total = 0;
    auto log_timings = [&] {
        if (!timing) return;
        timing = false;
        std::string entries;
        for (const auto& t : timings) {
            if (!entries.empty()) entries += ' ';
            entries += fmt::format("{:.2f}/{:.2f}/{}", t.returned_ms, t.waited_ms, t.offset);
        }
        const auto key = first_key_us();
        const std::string first =
            key ? fmt::format("first key written by {:.2f} ms", static_cast<double>(*key) / 1000)
                : std::string("no key written");
        BRISEL_LOG(base::log::Level::Info, TARGET,
                   "pane {}: its start, ms after its child was made - reads "
                   "(returned/waited/offset after): {}; {}",
                   id(), entries, first);
    };
    auto ms_between = [](base::MonoTime a, base::MonoTime b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };

    for (;;) {
        const auto size = core_.read_size(reader_stop_);
        if (!size) break;
        const auto asked = clock_.now();
        auto n = conn->read(std::span<uint8_t>(buf.data(), *size));
        if (!n) {
            if (n.error().kind() == base::ErrorKind::Aborted) {
                if (reader_stop_.load()) break;
                continue;
            }
            BRISEL_LOG(base::log::Level::Warn, TARGET, "pane {}: the output pipe failed: {}", id(),
                       n.error().message());
            break;
        }
        // The end of the stream: every process has closed the terminal.
        if (*n == 0) break;
        total += *n;
        if (timing) {
            const auto now = clock_.now();
            timings.push_back({ms_between(*started_at_, now), ms_between(asked, now), total});
            if (timings.size() == TIMING_ENTRIES) log_timings();
        }
        const auto waiting = os::pipe::available(conn->fd());
        const uint8_t flags = waiting && *waiting == 0 ? kp::OUTPUT_DRAINED : 0;
        core_.push_output(base::Bytes(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*n)),
                          in_offset_.load(), flags);
    }
    log_timings();
    if (!reader_stop_.load()) core_.state()->output_ended = true;
    {
        std::lock_guard lock(done_mu_);
        reader_done_ = true;
    }
    done_cv_.notify_all();
}

// ---- writer ----

void Pane::writer_body(Receiver<WriterJob> jobs) {
    while (auto job = jobs.recv()) {
        auto type = [&](const base::Bytes& bytes) {
            if (auto ok = os::pipe::write_all_sync(io_.get(), bytes); !ok) {
                BRISEL_LOG(base::log::Level::Warn, TARGET, "pane {}: the input pipe failed: {}",
                           id(), ok.error().message());
                return false;
            }
            in_offset_.fetch_add(bytes.size());
            return true;
        };
        if (auto* in = std::get_if<InputJob>(&*job)) {
            if (!type(in->bytes)) return;
            if (started_at_) {
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock_.now() -
                                                                                      *started_at_);
                uint64_t none = UINT64_MAX;
                first_key_us_.compare_exchange_strong(none, static_cast<uint64_t>(us.count()));
            }
            core_.outbox().send(kp::InputAck{id(), in->client, in->seq, in_offset_.load()});
        } else if (auto* ack = std::get_if<AckJob>(&*job)) {
            core_.outbox().send(kp::InputAck{id(), ack->client, ack->seq, in_offset_.load()});
        } else if (auto* raw = std::get_if<RawJob>(&*job)) {
            if (!raw->bytes.empty() && !type(raw->bytes)) return;
        } else if (auto* freeze = std::get_if<FreezeJob>(&*job)) {
            // Everything queued before has been typed; hold still until the
            // freeze is lifted (every sending end of the release is gone).
            (void)freeze->ack.send(true);
            freeze->ack.reset();
            while (freeze->release->recv()) {
            }
        }
    }
}

// ---- waiter ----

bool Pane::wait_exit(std::optional<base::Millis> timeout) {
    int fd;
    {
        std::lock_guard lock(process_mu_);
        // An adopted pane whose program had ended has nothing to wait for.
        if (!program_) return true;
        fd = program_->program_fd();
    }
    return os::wait_readable(fd, timeout);
}

kp::ExitStatus Pane::collect_exit() {
    std::lock_guard lock(process_mu_);
    if (!program_) return kp::ExitStatus{kp::ExitStatus::NO_OS_CODE, kp::ExitStatus::EXITED};
    const auto ended = program_->wait(base::Millis(0));
    uint32_t code = ended ? ended->code : kp::ExitStatus::NO_OS_CODE;
    // A program the keeper killed ends as the keeper said: with code 1.
    if (ended_by_keeper_.load() && code == 128u + SIGKILL) code = 1;
    return kp::ExitStatus{code, kp::ExitStatus::EXITED};
}

void Pane::waiter_body() {
    int reports, program;
    {
        std::lock_guard lock(process_mu_);
        if (!program_) return;
        reports = program_->reports_fd();
        program = program_->program_fd();
    }
    // The report is only looked at here, not read: a frozen pane leaves it
    // in the pipe for whichever keeper thaws or adopts the pane. A shepherd
    // that was killed leaves no report, so the program's own end is waited
    // for too (at once after a report).
    os::wait_readable(reports, std::nullopt);
    os::wait_readable(program, std::nullopt);
    {
        std::lock_guard lock(flags_mu_);
        if (frozen_) {
            waiter_wanted_ = true;
            return;
        }
        exit_seen_ = true;
    }
    const auto status = collect_exit();
    close_console();
    {
        // Measured on the pane's clock; real waits are cut into slices so a
        // test clock moved past the deadline is noticed.
        const auto deadline = clock_.now() + OUTPUT_END_WAIT;
        std::unique_lock lock(done_mu_);
        while (!reader_done_ && clock_.now() < deadline) {
            done_cv_.wait_for(lock, std::chrono::milliseconds(10));
        }
        if (!reader_done_) {
            BRISEL_LOG(base::log::Level::Warn, TARGET,
                       "pane {}: output did not end after the console closed; stopping the reader",
                       id());
        }
    }
    stop_reader();
    {
        std::lock_guard lock(writer_mu_);
        writer_.reset();
    }
    core_.exit(status);
}

}  // namespace brisel_mux::keeper::pane
