// A count-down that runs one continuation once several panes have reported.
//
// Whoever starts several panes and must answer when all of them have spoken
// (or failed) makes a `Waiter` for that many arrivals and hands it to the
// panes; each pane arrives once, with a failure message or without. When the
// last arrival comes, the continuation runs with the failures collected, on
// the arriving thread and outside the waiter's lock. A continuation given
// after every arrival has come runs at once, on the caller's thread.
//
// Thread-safe; shared by reference count between the one that waits and the
// panes that arrive.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel_mux::serve::pane {

struct Failure {
    std::string name;  // who failed, as the arrival named itself
    std::string message;
    friend bool operator==(const Failure&, const Failure&) = default;
};
using Failures = std::vector<Failure>;

class Waiter {
public:
    using Continuation = std::function<void(Failures)>;

    static std::shared_ptr<Waiter> make(size_t count);

    // One arrival; an arrival past the count is harmless. A message is
    // collected as a failure under `name`.
    void arrive(std::string_view name, std::optional<std::string> message = std::nullopt);

    // Stores the continuation, replacing one stored before, or runs it now
    // when nothing is pending.
    void then(Continuation k);

    size_t pending() const;

    explicit Waiter(size_t count) : pending_(count) {}

private:
    mutable std::mutex mu_;
    size_t pending_;
    Failures failures_;
    Continuation k_;
};

}  // namespace brisel_mux::serve::pane
