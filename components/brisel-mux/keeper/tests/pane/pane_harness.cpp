#include "pane/pane_harness.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "os/job.hpp"
#include "os/process.hpp"

namespace keeper_test {
namespace {

using namespace std::chrono_literals;
namespace outbox = brisel_mux::keeper::outbox;

constexpr auto LIMIT = 20s;

}  // namespace

kp::Spawn spawn_of(uint64_t pane, std::vector<std::string> argv) {
    kp::Spawn s;
    s.pane = pane;
    s.argv = std::move(argv);
    s.cols = 80;
    s.rows = 24;
    s.console = kp::Console::Unix;
    return s;
}

kp::Spawn shell(uint64_t pane, std::string script) {
    return spawn_of(pane, {"/bin/sh", "-c", std::move(script)});
}

PaneHarness::PaneHarness(records::Config config, uint16_t version)
    : outbox_(std::make_shared<outbox::Outbox>()) {
    auto [brain, conn] = FakeBrain::connect();
    brain_ = std::move(brain);
    conn_ = std::move(conn);
    auto [slot, rx] = outbox::make_slot(1, version, conn_);
    auto queued = slot.queued;
    (void)outbox_->attach(std::move(slot));
    writer_.emplace(std::move(*outbox::start_writer(1, kp::Welcome{version, "test", "boot", {}, ""},
                                                    std::move(rx), queued, conn_)));
    if (config.start.instance.empty()) config.start.instance = "test";
    keeper_ = std::make_shared<records::Dispatcher>(outbox_, std::move(config));
    loop_ = std::thread([this] {
        auto result = records::run_record_loop(*keeper_, 1, *conn_);
        std::lock_guard lock(mu_);
        loop_result_ = result;
        cv_.notify_all();
    });
    reader_ = std::thread([this] { collect(); });
}

PaneHarness::~PaneHarness() {
    hang_up();
    loop_.join();
    writer_->join();
    // The keeper's end closes with its last holder: the fake brain reads the
    // end of the stream.
    conn_.reset();
    reader_.join();
    // Whatever the panes left running ends with the test.
    for (const auto& pane : keeper_->panes()) {
        (void)brisel_mux::os::job::terminate(
            brisel_mux::os::job::Job::of_session(static_cast<pid_t>(pane->pid())));
    }
    // One left frozen by its test would never record its end.
    for (const auto& pane : keeper_->panes()) {
        EXPECT_TRUE(eventually([&] { return pane->core().is_finished(); }))
            << "pane " << pane->id() << " did not end with the test";
    }
}

void PaneHarness::collect() {
    auto first = brain_->next();  // the Welcome
    for (;;) {
        auto r = brain_->next();
        if (!r || !*r) break;
        std::lock_guard lock(mu_);
        received_.push_back(std::move(**r));
        cv_.notify_all();
    }
}

void PaneHarness::send(const kp::Record& record) {
    ASSERT_TRUE(brain_->send(record));
}

void PaneHarness::hang_up() {
    if (hung_up_) return;
    hung_up_ = true;
    brain_->hang_up();
}

std::optional<std::string> PaneHarness::loop_result() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, LIMIT, [&] { return loop_result_.has_value(); });
    return loop_result_.value_or("the record loop did not end");
}

bool PaneHarness::wait_for(const std::function<bool(const std::vector<kp::Record>&)>& done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, LIMIT, [&] { return done(received_); });
}

std::vector<kp::Record> PaneHarness::received() {
    std::lock_guard lock(mu_);
    return received_;
}

namespace {
std::string joined(const std::vector<kp::Record>& records, uint64_t pane) {
    std::string out;
    for (const auto& r : records) {
        if (const auto* o = r.get<kp::Output>();
            o && o->pane == pane && (o->flags & kp::OUTPUT_REPLAYED) == 0) {
            out.append(o->bytes.begin(), o->bytes.end());
        }
    }
    return out;
}
}  // namespace

std::string PaneHarness::output(uint64_t pane) {
    return joined(received(), pane);
}

bool PaneHarness::wait_output(uint64_t pane, const std::string& text) {
    return wait_for([&](const std::vector<kp::Record>& records) {
        return joined(records, pane).find(text) != std::string::npos;
    });
}

std::optional<kp::Exited> PaneHarness::wait_exit(uint64_t pane) {
    std::optional<kp::Exited> exited;
    wait_for([&](const std::vector<kp::Record>& records) {
        for (const auto& r : records) {
            if (const auto* e = r.get<kp::Exited>(); e && e->pane == pane) exited = *e;
        }
        return exited.has_value();
    });
    return exited;
}

pid_t shepherd_of(uint64_t program_pid) {
    auto listed = brisel_mux::os::process::list();
    if (!listed) return 0;
    for (const auto& e : *listed) {
        if (e.pid == static_cast<pid_t>(program_pid)) return e.parent;
    }
    return 0;
}

std::vector<kp::Output> outputs(const std::vector<kp::Record>& records, uint64_t pane,
                                bool replayed) {
    std::vector<kp::Output> out;
    for (const auto& r : records) {
        const auto* o = r.get<kp::Output>();
        if (o && o->pane == pane && ((o->flags & kp::OUTPUT_REPLAYED) != 0) == replayed) {
            out.push_back(*o);
        }
    }
    return out;
}

}  // namespace keeper_test
