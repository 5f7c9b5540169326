// Named, owned threads with the keeper's panic guard.
//
// Every keeper thread is started by name. Its work runs under a guard: an
// exception that escapes is logged as "thread `NAME` panicked: WHAT" and
// ends only that thread. When a thread cannot be started under its name the
// failure is logged as "cannot start thread `NAME`: ERROR" and the work is
// started once more unnamed; if that fails too the process stops.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace brisel_mux::keeper {

// A started thread and its one owner: it is joined when the owner lets go.
class OwnedThread {
public:
    OwnedThread() = default;
    OwnedThread(OwnedThread&&) noexcept = default;
    OwnedThread& operator=(OwnedThread&& o) noexcept {
        join();
        thread_ = std::move(o.thread_);
        return *this;
    }
    ~OwnedThread() { join(); }

    void join() {
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }
    bool running() const { return thread_.joinable(); }

private:
    friend OwnedThread spawn_named(std::string name, std::function<void()> work);
    explicit OwnedThread(std::thread t) : thread_(std::move(t)) {}
    std::thread thread_;
};

OwnedThread spawn_named(std::string name, std::function<void()> work);

// The full name the calling thread was started with ("" for threads not
// started here); the system keeps only its first 15 bytes.
const std::string& current_thread_name();

namespace detail {
// Gives the calling thread its name as the system knows it.
void set_system_thread_name(std::string_view name);
}  // namespace detail

}  // namespace brisel_mux::keeper
