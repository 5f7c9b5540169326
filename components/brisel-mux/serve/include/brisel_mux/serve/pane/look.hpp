// A one-shot read of a pane's terminal state on the pane actor's thread.
//
// The terminal state belongs to the actor alone; anyone else who needs to
// read it sends the actor a `Look` and is called back there. A `Look` that
// is dropped unrun (the actor ended first) calls its continuation with no
// terminal, so a waiting caller always gets an answer; if the thread is
// unwinding from a fault at that moment it lets the continuation go
// without calling it.
//
// Move-only; not thread-safe (it travels by message to one thread).
#pragma once

#include <functional>

namespace brisel_vt::term {
class VtTerm;
}

namespace brisel_mux::serve::pane {

class Look {
public:
    using Continuation = std::function<void(brisel_vt::term::VtTerm*)>;

    explicit Look(Continuation k) : k_(std::move(k)) {}
    Look(Look&& other) noexcept;
    Look& operator=(Look&& other) noexcept;
    Look(const Look&) = delete;
    Look& operator=(const Look&) = delete;
    ~Look();

    // Calls the continuation with the terminal and lets it go; a second run
    // does nothing.
    void run(brisel_vt::term::VtTerm& term);

private:
    void abandon();
    Continuation k_;
};

}  // namespace brisel_mux::serve::pane
