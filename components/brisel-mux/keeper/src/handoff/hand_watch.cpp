// The successor's process and the watch over it.
#include <csignal>
#include <thread>

#include <fmt/format.h>

#include "brisel_mux/keeper/handoff/hand.hpp"

namespace brisel_mux::keeper::handoff {

namespace {

class ChildSuccessor final : public Successor {
public:
    explicit ChildSuccessor(os::process::Process child) : child_(std::move(child)) {}
    // A successor nobody waited for ends with its handle.
    ~ChildSuccessor() override {
        if (child_.wait(base::Millis(0))) return;
        (void)child_.signal(SIGKILL);
        child_.wait(std::nullopt);
    }
    ChildSuccessor(const ChildSuccessor&) = delete;
    ChildSuccessor& operator=(const ChildSuccessor&) = delete;
    pid_t pid() const override { return child_.pid(); }
    std::optional<int> exited() override {
        std::lock_guard lock(mu_);
        if (!child_.wait(base::Millis(0))) return std::nullopt;
        return child_.exit_code();
    }
    void terminate() override {
        std::lock_guard lock(mu_);
        (void)child_.signal(SIGKILL);
    }
    bool wait_for(base::Millis max) override {
        const auto until = std::chrono::steady_clock::now() + max;
        while (!exited()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(WATCH_TICK);
        }
        return true;
    }

private:
    std::mutex mu_;
    os::process::Process child_;
};

}  // namespace

std::shared_ptr<Successor> successor_of(os::process::Process child) {
    return std::make_shared<ChildSuccessor>(std::move(child));
}

std::string exited_words(pid_t pid, std::optional<int> code) {
    return fmt::format("the successor (pid {}) exited with {:#x}", pid,
                       code ? static_cast<uint32_t>(*code) : 0xffffffffU);
}

struct Watch::Shared {
    mutable std::mutex mu;
    std::optional<std::string> reason;
    std::shared_ptr<os::pipe::PipeServer> server;
    std::shared_ptr<os::pipe::PipeConn> conn;
    base::MonoTime deadline;
    std::atomic<bool> done{false};

    void cancel_attached() {
        if (server) server->cancel();
        if (conn) conn->cancel();
    }
};

Watch::Watch(std::shared_ptr<Successor> successor, base::Clock& clock, base::Millis deadline)
    : shared_(std::make_shared<Shared>()), successor_(std::move(successor)), clock_(clock) {
    shared_->deadline = clock_.now() + deadline;
    auto thread = os::thread::NamedThread::start("handoff watch", [this] { run(); });
    if (thread) {
        thread_ = std::move(*thread);
    } else {
        fail("the successor could not be watched");
    }
}

Watch::~Watch() {
    shared_->done.store(true);
    if (thread_.joinable()) thread_.join();
}

void Watch::run() {
    const pid_t pid = successor_->pid();
    while (!shared_->done.load()) {
        std::optional<std::string> why;
        if (auto code = successor_->exited()) {
            why = exited_words(pid, code);
        } else {
            std::lock_guard lock(shared_->mu);
            if (clock_.now() >= shared_->deadline) {
                why = fmt::format("the successor (pid {}) ran out of time", pid);
            }
        }
        if (why) {
            fail(std::move(*why));
            return;
        }
        std::this_thread::sleep_for(WATCH_TICK);
    }
}

void Watch::attach(std::shared_ptr<os::pipe::PipeServer> server) {
    std::lock_guard lock(shared_->mu);
    shared_->server = std::move(server);
    if (shared_->reason) shared_->cancel_attached();
}

void Watch::attach(std::shared_ptr<os::pipe::PipeConn> conn) {
    std::lock_guard lock(shared_->mu);
    shared_->conn = std::move(conn);
    if (shared_->reason) shared_->cancel_attached();
}

void Watch::rearm(base::Millis from_now) {
    std::lock_guard lock(shared_->mu);
    shared_->deadline = clock_.now() + from_now;
}

void Watch::fail(std::string reason) {
    std::lock_guard lock(shared_->mu);
    shared_->reason = std::move(reason);
    shared_->cancel_attached();
}

std::optional<std::string> Watch::reason() const {
    std::lock_guard lock(shared_->mu);
    return shared_->reason;
}

std::string Watch::failure(const base::Error& error) const {
    return reason().value_or(error.message());
}

}  // namespace brisel_mux::keeper::handoff
