// What the accept loops, the client threads, the idle watch and the hand-on
// of a superseded brain share about accepting clients.
//
// `ListenGate`, one per served socket: the accept loop names, before each
// wait, how to wake that wait; `stop` wakes it and waits a short while for
// the loop to say it has left.
//
// `ConnectionList`, one per brain: weak references to the brain socket's
// open client connections, and a closing mark. A new connection is listed
// while the list is open; once the hand-on has closed it (taking the list
// away), a new connection is ended at once, so no client is greeted by a
// brain that is going away without being told so.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace brisel_mux::serve::listen {

class ListenGate {
public:
    // How long `stop` waits for the loop to say it has left.
    static constexpr std::chrono::milliseconds STOP_LIMIT{1000};

    explicit ListenGate(std::chrono::milliseconds stop_limit = STOP_LIMIT)
        : stop_limit_(stop_limit) {}
    ListenGate(const ListenGate&) = delete;
    ListenGate& operator=(const ListenGate&) = delete;

    // --- The accept loop's side.

    // Called before each wait, with what wakes that wait (cancels the
    // listener's accept). False when the loop must leave instead of waiting:
    // a stop came first. A loop that leaves calls it with an empty wake
    // before dropping its listener: that returns only once no wake runs.
    bool waiting(std::function<void()> wake);
    bool stop_asked() const { return stop_.load(); }
    // The loop has left; wakes `stop`.
    void stopped();

    // --- The hand-on's side.

    // Asks the loop to stop, wakes its current wait, then waits for it to
    // say it has left, at most the stop limit. A loop that has not said so
    // by then is left to finish on its own. Thread-safe, and a second call
    // only waits again.
    void stop();
    bool is_stopped() const;

private:
    const std::chrono::milliseconds stop_limit_;
    std::atomic<bool> stop_{false};
    std::mutex waiting_mu_;
    std::function<void()> wake_;  // guarded by waiting_mu_
    mutable std::mutex stopped_mu_;
    std::condition_variable stopped_cv_;
    bool stopped_ = false;  // guarded by stopped_mu_
};

// The end reason and text of a connection the brain ends because it was
// upgraded.
inline constexpr uint8_t END_UPGRADED = 2;
inline constexpr std::string_view UPGRADED_TEXT = "the brain was upgraded";

// `Conn` is the connection output queue: it has `bool is_closed() const` and
// `void end_all(uint8_t reason, std::string_view text)`. Thread-safe.
template <class Conn>
class ConnectionList {
public:
    // Lists `conn`, first dropping the entries of connections that are gone,
    // and answers true; once the list is closed, ends `conn` with
    // `END_UPGRADED` instead and answers false.
    bool add(const std::shared_ptr<Conn>& conn) {
        {
            std::lock_guard lock(mu_);
            if (!closing_) {
                if (!list_) list_.emplace();
                std::erase_if(*list_, [](const auto& weak) { return weak.expired(); });
                list_->push_back(conn);
                return true;
            }
        }
        conn->end_all(END_UPGRADED, UPGRADED_TEXT);
        return false;
    }

    // Listed connections that still exist and are not closed; none once the
    // list is closed. What the idle watch counts as clients.
    size_t open_count() const {
        std::lock_guard lock(mu_);
        size_t count = 0;
        if (list_) {
            for (const auto& weak : *list_) {
                const auto conn = weak.lock();
                if (conn && !conn->is_closed()) ++count;
            }
        }
        return count;
    }

    // Entries held, gone connections included until the next `add`.
    size_t entries() const {
        std::lock_guard lock(mu_);
        return list_ ? list_->size() : 0;
    }

    // Marks the list closing and takes it away; answers the listed
    // connections that still exist, in the order they came. The caller ends
    // them.
    std::vector<std::shared_ptr<Conn>> close() {
        std::optional<std::vector<std::weak_ptr<Conn>>> taken;
        {
            std::lock_guard lock(mu_);
            closing_ = true;
            taken.swap(list_);
        }
        std::vector<std::shared_ptr<Conn>> live;
        if (taken) {
            for (const auto& weak : *taken) {
                if (auto conn = weak.lock()) live.push_back(std::move(conn));
            }
        }
        return live;
    }

    bool is_closing() const {
        std::lock_guard lock(mu_);
        return closing_;
    }

private:
    mutable std::mutex mu_;
    std::optional<std::vector<std::weak_ptr<Conn>>> list_;  // made on first use
    bool closing_ = false;
};

}  // namespace brisel_mux::serve::listen
