// The event listener a terminal state gives its engine terminal.
//
// The engine reports every event while it applies output; the listener keeps
// only the kinds its owner turns into replies and reports (titles, clipboard
// stores and loads, colour and text-area requests, replies to the program,
// the bell), oldest first, in a record shared with that owner. The owner
// takes them out after each applied piece of output, and mutes the record
// while it replays bytes whose replies another model already gave: a muted
// record drops every event, so a dropped request is never answered.
//
// Thread-safety: `send_event` may run on any thread; the record's mutex is
// held only to test `muted` and append, never while an event is built or
// destroyed.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "kestrel_terminal/event.hpp"

namespace brisel_vt::listener {

using kestrel_terminal::event::Event;

// The record shared by a listener and its owner.
class ListenerShared {
public:
    // The kept events not yet taken, oldest first; the list is left empty.
    std::vector<Event> take_events();
    // While muted, every event is dropped; nothing dropped comes back.
    void set_muted(bool muted);
    bool muted() const;

private:
    friend class Listener;

    mutable std::mutex mutex_;
    std::vector<Event> events_;  // guarded by mutex_
    bool muted_ = false;         // guarded by mutex_
};

// Whether the owner acts on events of this kind; the others are dropped at
// once (mouse cursor, blinking, wake-ups, exits).
bool is_kept(const Event& event);

class Listener final : public kestrel_terminal::event::EventListener {
public:
    // A listener with a fresh record (no events, not muted).
    Listener() : shared_(std::make_shared<ListenerShared>()) {}
    explicit Listener(std::shared_ptr<ListenerShared> shared) : shared_(std::move(shared)) {}

    void send_event(Event event) override;

    // The record, for the owner to keep its own handle.
    const std::shared_ptr<ListenerShared>& shared() const { return shared_; }

private:
    std::shared_ptr<ListenerShared> shared_;
};

}  // namespace brisel_vt::listener
