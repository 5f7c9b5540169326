// A real keeper and brain for the benchmarks that go through brain.sock: a
// keeper of a bench instance in a temporary HOME, ended by its pid, and the
// small helpers those benchmarks share.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "brisel_mux/client/client.hpp"
#include "os/instance.hpp"
#include "os/process.hpp"
#include "test_support/temp_dir.hpp"

namespace bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Kept {
public:
    // `prefix` names the instance ("test-PREFIX-PID"), so that two benchmark
    // programs running at once keep apart.
    explicit Kept(std::string_view prefix)
        : instance_(fmt::format("test-{}-{}", prefix, ::getpid())) {
        namespace fs = std::filesystem;
        brisel_mux::os::process::Spawn spawn;
        spawn.argv = {(fs::path(BRISEL_BINARY_DIR) / "bin" / "brisel-mux").string(),
                      "keep",
                      "--instance",
                      instance_,
                      "--log",
                      (home_.path() / "keeper.log").string()};
        spawn.environment = std::vector<std::string>{"HOME=" + home_.path().string(),
                                                     "PATH=/usr/bin:/bin", "SHELL=/bin/sh"};
        spawn.stdio = {-1, -1, -1};
        auto started = brisel_mux::os::process::spawn(spawn);
        if (started) keeper_.emplace(std::move(*started));
        const auto inst = brisel_mux::os::instance::Instance::make(instance_);
        socket_ = brisel_mux::os::net::endpoints_at(*inst, home_.path(), ::geteuid()).brain;
    }
    ~Kept() {
        if (!keeper_) return;
        (void)keeper_->terminate(1);
        keeper_->wait(std::nullopt);
    }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

    pid_t keeper_pid() const { return keeper_ ? keeper_->pid() : 0; }
    std::unique_ptr<brisel_mux::client::Client> dial(std::string id) {
        auto c = brisel_mux::client::Client::dial(
            socket_, {.client_id = std::move(id), .greeting_wait = 30s});
        return c ? std::move(*c) : nullptr;
    }

private:
    test_support::TempDir home_;
    std::string instance_;
    std::filesystem::path socket_;
    std::optional<brisel_mux::os::process::Process> keeper_;
};

// p50 and p99 of `micros` as the benchmark's counters.
inline void report(benchmark::State& state, std::vector<double> micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

inline double since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A pane running `argv` in a new Space; none when this brain cannot make one.
inline std::optional<std::string> make_pane(brisel_mux::client::Client& c,
                                            std::vector<std::string> argv) {
    auto created = c.request("space.create", brisel_mux::client::Json{{"argv", argv}}, 30s);
    if (!created) return std::nullopt;
    return (*created)["root_pane"]["pane_id"].get<std::string>();
}

}  // namespace bench
