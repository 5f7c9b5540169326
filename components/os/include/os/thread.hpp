// Named threads and the registry of their full names.
//
// The kernel keeps 15 bytes of a thread's name, which cuts most of ours
// ("brain 12 writer", "handoff watch"...). The full name is kept here, for
// logs and fault reports, while the thread runs. Every thread started with
// `NamedThread::start` runs its body under a guard: an exception that
// escapes it is logged as "thread `NAME` panicked: WHAT" and ends only that
// thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"

namespace brisel_mux::os::thread {

inline constexpr size_t KERNEL_NAME_MAX = 15;

// The longest prefix of `full` within the kernel's limit that does not cut
// a UTF-8 sequence.
std::string kernel_name(std::string_view full);

// The full name of a running named thread, or none.
std::optional<std::string> name_of(std::thread::id id);
// The calling thread's full name, or "" when it has none.
std::string current_name();

class NamedThread {
public:
    // Starts `body` on a thread called `name`. When the thread cannot be
    // started, logs "cannot start thread `NAME`: ERROR" and starts the body
    // once more on an unnamed thread; fails only when that fails too.
    static base::Result<NamedThread> start(std::string name, std::function<void()> body);

    NamedThread() = default;
    NamedThread(NamedThread&&) noexcept = default;
    NamedThread& operator=(NamedThread&& other) noexcept;
    // Joins a thread that was neither joined nor detached.
    ~NamedThread();

    void join();
    void detach();
    bool joinable() const { return thread_.joinable(); }
    const std::string& name() const { return name_; }
    std::thread::id id() const { return thread_.get_id(); }

private:
    NamedThread(std::thread t, std::string name) : thread_(std::move(t)), name_(std::move(name)) {}
    std::thread thread_;
    std::string name_;
};

}  // namespace brisel_mux::os::thread
