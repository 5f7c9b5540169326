// Pane control: resize, signals, close and the pane's processes.
#include <csignal>

#include "base/log.hpp"
#include "brisel_mux/keeper/pane/pane.hpp"
#include "os/pty.hpp"

namespace brisel_mux::keeper::pane {
namespace kp = mux_proto::kp;

namespace {
constexpr std::string_view TARGET = "keeper";
// The interrupt character; the terminal turns it into SIGINT for the
// program in the foreground.
constexpr uint8_t INTERRUPT = 3;
}  // namespace

bool Pane::console_open() {
    std::lock_guard lock(console_mu_);
    return console_.has_value();
}

void Pane::resize(uint32_t generation, uint16_t cols, uint16_t rows) {
    auto s = core_.state();
    std::lock_guard lock(console_mu_);
    if (!console_) return;
    if (auto ok = os::pty::resize(console_->get(), cols, rows); !ok) {
        BRISEL_LOG(base::log::Level::Warn, TARGET, "pane {}: {}", id(), ok.error().message());
        return;
    }
    s->cols = cols;
    s->rows = rows;
    const uint64_t end = s->ring.end();
    if (s->journal) {
        s->journal->record(kp::JournalEvent{kp::barrier::ResizeEvent{generation, end, cols, rows}});
    }
    core_.send_event(s, kp::Resized{id(), generation, end, kp::Size{cols, rows}});
}

void Pane::signal(kp::Sig sig, kp::Target target) {
    if (sig == kp::Sig::Int) {
        queue(RawJob{base::Bytes{INTERRUPT}});
        return;
    }
    if (auto ok = end_processes(target != kp::Target::Leader); !ok) {
        BRISEL_LOG(base::log::Level::Warn, TARGET, "pane {}: cannot end it: {}", id(),
                   ok.error().message());
    }
}

void Pane::close(uint32_t grace_ms) {
    auto self = shared_from_this();
    const std::string name = "pane " + std::to_string(id());
    auto closer = os::thread::NamedThread::start(name + " close", [self, grace_ms, name] {
        // Closing the console may wait for its output to be read, so it
        // gets a thread of its own.
        auto console = os::thread::NamedThread::start(name + " console close",
                                                      [self] { self->close_console(); });
        if (console) console->detach();
        if (self->wait_exit(base::Millis(grace_ms))) return;
        BRISEL_LOG(base::log::Level::Info, TARGET, "{}: still running after {} ms; ending its job",
                   name, grace_ms);
        (void)self->end_processes(true);
    });
    if (closer) {
        closer->detach();
    } else {
        BRISEL_LOG(base::log::Level::Warn, TARGET, "{}: cannot close it: {}", name,
                   closer.error().message());
    }
}

bool Pane::close_console() {
    std::optional<os::Fd> console;
    {
        std::lock_guard lock(console_mu_);
        console.swap(console_);
    }
    if (!console) return false;
    std::lock_guard lock(process_mu_);
    // A program that has already ended cannot be hung up; that is fine.
    if (program_) (void)program_->signal(SIGHUP);
    return true;
}

base::Status Pane::end_processes(bool whole_job) {
    // Marked first: whichever kill lands, the program's end reads as code 1.
    ended_by_keeper_.store(true);
    std::lock_guard lock(process_mu_);
    base::Status result;
    if (whole_job) result = os::job::terminate(job_);
    if (!program_) return result;
    auto own = program_->signal(SIGKILL);
    if (result && !own) result = own;
    return result;
}

std::vector<uint64_t> Pane::pids() {
    auto listed = os::job::pids(job_);
    if (!listed) {
        BRISEL_LOG(base::log::Level::Warn, TARGET, "pane {}: cannot list its job: {}", id(),
                   listed.error().message());
        return {pid()};
    }
    return std::vector<uint64_t>(listed->begin(), listed->end());
}

}  // namespace brisel_mux::keeper::pane
