// Helpers for the tests that run real threads and processes: a temporary
// folder, a logger that can be waited on, and reading a pipe-thread side
// through a poller until an expected text or the end arrives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/io.hpp"
#include "base/log.hpp"
#include "kestrel_terminal/tty/blocking.hpp"
#include "kestrel_terminal/tty/poller.hpp"

namespace kestrel_terminal::tty::testing {

inline constexpr auto PATIENCE = std::chrono::seconds(20);

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestrel-tty-XXXXXX").string();
        EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Keeps every line and lets a test wait for one.
class WaitableLogger final : public base::log::Logger {
public:
    bool enabled(base::log::Level, std::string_view) const override { return true; }
    void write(const base::log::Record& record) override {
        std::lock_guard lock(mu_);
        lines_.push_back(std::string(record.target) + " " + std::string(record.message));
        cv_.notify_all();
    }
    bool wait_for(std::string_view fragment) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, PATIENCE, [&] { return count_locked(fragment) > 0; });
    }
    size_t count(std::string_view fragment) {
        std::lock_guard lock(mu_);
        return count_locked(fragment);
    }

private:
    size_t count_locked(std::string_view fragment) const {
        size_t n = 0;
        for (const auto& line : lines_) n += line.find(fragment) != std::string::npos;
        return n;
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

struct Drained {
    std::string text;
    bool ended = false;
};

// Reads `output` through readable events on `poller` until `text` holds
// `until` (or, with an empty `until`, the output ends), or patience runs out.
inline Drained drain(blocking::PtyOutput& output, const std::shared_ptr<Poller>& poller,
                     std::string_view until = {}, Drained so_far = {}) {
    output.register_interest({poller, PollEvent{1, true, false}, PollMode::Level});
    auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    uint8_t buf[4096];
    for (;;) {
        if (!until.empty() && so_far.text.find(until) != std::string::npos) break;
        auto n = output.read(buf);
        if (n && *n == 0) {
            so_far.ended = true;
            break;
        }
        if (n) {
            so_far.text.append(reinterpret_cast<const char*>(buf), *n);
            continue;
        }
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        poller->wait(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    }
    output.deregister();
    return so_far;
}

}  // namespace kestrel_terminal::tty::testing
