// Bounded-time reads of folders that may hang.
//
// A folder on an unreachable share, a disconnected drive or a sleeping disk
// can block any file call for minutes. Such reads never run on a thread that
// serves anything else: a `PathGate` runs each one on a short-lived,
// detached "folder stat" thread and waits for it at most 2 seconds. One
// gate exists per kind of read; at most one read of a path is under way in
// a gate at a time, so many askers of a hanging path cost one thread:
// - askers before the first read's deadline wait for that same read;
// - askers after it are told `StillHangs` at once, without a new thread;
// - once the hung read returns, its path leaves the gate and the next
//   asker reads afresh.
//
// Paths are keys component by component: "a//b" and "a/b" are one key,
// letter case makes another.
//
// The gate's clock decides the deadlines; a waiter looks at it at least
// every `POLL`, so a manual clock drives the budget in tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "os/thread.hpp"

namespace brisel_mux::serve::checkout {

inline constexpr std::string_view GATE_LOG = "brisel_mux::serve::checkout";
inline constexpr std::chrono::seconds GATE_BUDGET{2};
inline constexpr std::string_view STAT_THREAD = "folder stat";

// Why a read gave no value.
enum class Miss : uint8_t {
    Late = 0,        // no answer within the budget
    StillHangs = 1,  // an earlier read of the path still runs past its deadline
    Lost = 2,        // the read could not be started, or ended by a fault
};
// "Late", "StillHangs", "Lost".
std::string_view miss_name(Miss miss);

template <class T>
class PathGate : public std::enable_shared_from_this<PathGate<T>> {
public:
    using Read = std::function<T()>;
    using Answer = std::variant<T, Miss>;
    static constexpr std::chrono::milliseconds POLL{20};

    // What the askers of one path and its read share.
    struct Slot {
        base::MonoTime deadline;
        std::mutex mu;
        std::condition_variable cv;
        bool answered = false;   // guarded by mu
        std::optional<T> value;  // guarded by mu; none when lost
    };

    static std::shared_ptr<PathGate> make(
        const base::Clock& clock = base::SystemClock::instance()) {
        return std::shared_ptr<PathGate>(new PathGate(clock));
    }

    // The value of `read` for `path`, or why there is none; blocks at most
    // about the budget.
    Answer ask(const std::filesystem::path& path, Read read) {
        std::shared_ptr<Slot> slot;
        bool made = false;
        {
            std::lock_guard lock(mu_);
            auto it = slots_.find(path);
            if (it != slots_.end()) {
                slot = it->second;
            } else {
                slot = std::make_shared<Slot>();
                slot->deadline = clock_.now() + GATE_BUDGET;
                slots_.emplace(path, slot);
                made = true;
            }
        }
        const base::MonoTime now = clock_.now();
        if (!made && slot->deadline <= now) {
            BRISEL_LOG(base::log::Level::Warn, GATE_LOG, "stat of {} still hangs: not asked again",
                       path.string());
            return Miss::StillHangs;
        }
        const base::MonoTime end = std::min(now + GATE_BUDGET, slot->deadline);
        if (made) start(path, slot, std::move(read));
        return wait(path, *slot, end);
    }

    // Takes the path's entry out of the gate, whichever slot it holds, and
    // gives `slot` its answer (none: lost), waking its waiters.
    void release(const std::filesystem::path& path, const std::shared_ptr<Slot>& slot,
                 std::optional<T> value) {
        {
            std::lock_guard lock(mu_);
            slots_.erase(path);
        }
        {
            std::lock_guard lock(slot->mu);
            slot->answered = true;
            slot->value = std::move(value);
        }
        slot->cv.notify_all();
    }

    // The paths whose read is under way.
    size_t in_flight() const {
        std::lock_guard lock(mu_);
        return slots_.size();
    }

private:
    explicit PathGate(const base::Clock& clock) : clock_(clock) {}

    // The body of a "folder stat" thread: the read under a catch, its
    // answer released to the gate.
    static void stat(const std::shared_ptr<PathGate>& gate, const std::filesystem::path& path,
                     const std::shared_ptr<Slot>& slot, const Read& read) {
        std::optional<T> value;
        try {
            value = read();
        } catch (...) {
            BRISEL_LOG(base::log::Level::Error, GATE_LOG, "stat of {} panicked", path.string());
            value.reset();
        }
        gate->release(path, slot, std::move(value));
    }

    void start(const std::filesystem::path& path, const std::shared_ptr<Slot>& slot, Read read) {
        auto self = this->shared_from_this();
        auto thread = os::thread::NamedThread::start(
            std::string(STAT_THREAD),
            [self, path, slot, read = std::move(read)] { stat(self, path, slot, read); });
        if (thread) {
            // Nobody joins it: a read that never returns keeps only itself.
            thread->detach();
            return;
        }
        BRISEL_LOG(base::log::Level::Error, GATE_LOG, "stat of {} not asked: no thread ({})",
                   path.string(), thread.error().message());
        release(path, slot, std::nullopt);
    }

    Answer wait(const std::filesystem::path& path, Slot& slot, base::MonoTime end) {
        std::unique_lock lock(slot.mu);
        while (!slot.answered) {
            const base::MonoTime now = clock_.now();
            if (now >= end) {
                BRISEL_LOG(base::log::Level::Warn, GATE_LOG, "stat of {} gave no answer in {} s",
                           path.string(), GATE_BUDGET.count());
                return Miss::Late;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
            slot.cv.wait_for(lock, std::min<std::chrono::milliseconds>(
                                       POLL, std::max(left, std::chrono::milliseconds(1))));
        }
        if (slot.value) return *slot.value;
        return Miss::Lost;
    }

    const base::Clock& clock_;
    mutable std::mutex mu_;
    std::map<std::filesystem::path, std::shared_ptr<Slot>> slots_;  // guarded by mu_
};

}  // namespace brisel_mux::serve::checkout
