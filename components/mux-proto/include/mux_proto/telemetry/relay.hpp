// The telemetry relay: one pane's telemetry as a hop keeps it.
//
// A relay holds at most one reading per metric and at most one task, each
// with the monotonic instant its age was last taken from a record. Records
// are merged reading by reading: a held metric only ever takes readings of
// the same source and producer lifetime (epoch), newer sequences replacing
// older ones. Withdrawn readings stay held but leave snapshots until a newer
// sequence revives them; nothing is ever removed. Time ages what is held:
// snapshots carry each reading's age brought up to date.
//
// When the producer restarts it stamps a new epoch, which a relay refuses for
// the metrics it holds; the holder then calls `restart` (or makes a new relay)
// with the new lifetime's first record.
//
// A relay has one owner, which serialises its calls. Nothing here logs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "mux_proto/telemetry.hpp"

namespace mux_proto::telemetry::relay {

using Instant = base::MonoTime;

// Whole milliseconds from `earlier` to `later`; MAX_SAFE when `later` is in
// fact before `earlier`.
uint64_t elapsed_ms(Instant earlier, Instant later);

// Adds `ms` to every reading's and the task's age, capped at MAX_SAFE.
void advance(Telemetry& telemetry, uint64_t ms);
void advance_stamp(Stamp& stamp, uint64_t ms);

// Ages the telemetry records inside a message that waited in a queue: by the
// time since `queued`, or, when that is unknown, up to expiry. Records are
// found under "telemetry" at the top and below "data", "result", "snapshot",
// "pane" and the elements of "ops" and "panes"; a record that does not read
// or is not valid is left alone. Answers whether any record was rewritten.
bool advance_delivery_age(base::json::Json& message, Instant queued, Instant now);
bool unknown_delivery_age(base::json::Json& message);

// What `replace_source_snapshot` did.
enum class SourceReplace : uint8_t { Unchanged = 0, Changed = 1, Refused = 2 };

class Relay {
public:
    // None when the record is not valid.
    static std::optional<Relay> create(Telemetry record, Instant now);

    // Merges newer readings and the task; never withdraws. Answers whether
    // anything new was taken. Invalid records and other identities are
    // dropped.
    bool receive(Telemetry record, Instant now);
    // The record is the sender's complete current picture: when it brings
    // anything newer, what it leaves out is withdrawn. A record that conflicts
    // with what is held (other source or epoch, older sequence) is refused
    // whole.
    bool replace_snapshot(Telemetry record, Instant now);
    // The record is authoritative for every metric it names and for the task:
    // what it leaves out is withdrawn whether or not it is newer.
    bool replace_authoritative(Telemetry record, Instant now);
    // The record is `source`'s complete current set.
    SourceReplace replace_source_snapshot(Telemetry record, Source source, Instant now);

    // Starts over from a new producer lifetime: everything held is replaced
    // by `record`, as `create` would. Refused (false, nothing changed) when
    // the record is not valid or names another identity.
    bool restart(Telemetry record, Instant now);
    // Whether `record` is this pane's own valid record and would be refused,
    // at least in part, because a metric or the task it carries is held from
    // another epoch of the same source: the sign that its producer restarted.
    // Whenever it answers true, `restart` takes the record; a record of
    // another identity is never a restart, whatever its epochs.
    bool from_other_lifetime(const Telemetry& record) const;

    // Live readings and task with ages brought up to `now`; none when nothing
    // is live. The result is always valid.
    std::optional<Telemetry> snapshot(Instant now) const;
    // The same with ages as stored.
    std::optional<Telemetry> stable() const;
    // The sender is gone: everything held is expired in place.
    void disconnect(Instant now);

    const Identity& identity() const { return identity_; }

private:
    struct Entry {
        Reading reading;
        Instant received_at;
        bool live;
    };

    explicit Relay(Identity identity) : identity_(std::move(identity)) {}
    void take(Telemetry&& record, Instant now);
    // The one gate of every operation that takes a record: valid, and this
    // relay's identity.
    bool accepts_record(const Telemetry& record) const;
    Entry* find(Metric metric);
    const Entry* find(Metric metric) const;
    bool merge(Telemetry&& record, Instant now);
    // Checks every incoming item against what is held; notes whether any is
    // newer. False when the record must be refused.
    bool compatible(const Telemetry& record, bool* newer) const;
    bool withdraw_missing(const Telemetry& record);
    std::optional<Telemetry> collect(const Instant* now) const;

    Identity identity_;
    std::vector<Entry> entries_;
    std::optional<Task> task_;
    Instant task_received_at_{};
    bool task_live_ = false;
};

}  // namespace mux_proto::telemetry::relay
