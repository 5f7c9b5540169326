#include "mux_proto/telemetry/relay.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace mux_proto::telemetry::relay {
namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t capped(uint64_t v) {
    return std::min(v, MAX_SAFE);
}

// The age of a held stamp at `now`, before any cap.
uint64_t effective_age(const Stamp& stamp, Instant received_at, Instant now) {
    return saturating_add(stamp.age_ms, elapsed_ms(received_at, now));
}

// The equal-sequence merge: a repeat may only make the held item older.
void merge_age(Stamp& held, Instant& received_at, const Stamp& incoming, Instant now) {
    if (incoming.age_ms > effective_age(held, received_at, now)) {
        held.age_ms = incoming.age_ms;
        received_at = now;
    }
}

void expire(Stamp& stamp) {
    stamp.age_ms = std::max(stamp.age_ms, stamp.ttl_ms);
}

template <class Age>
void age_record(Telemetry& t, const Age& age) {
    for (Reading& r : t.readings) age(r.stamp);
    if (t.task) age(t.task->stamp);
}

template <class Age>
bool walk(base::json::Json& value, const Age& age) {
    if (!value.is_object()) return false;
    bool rewritten = false;
    if (auto it = value.find("telemetry"); it != value.end()) {
        auto record = read_telemetry(*it);
        if (record && record->valid()) {
            age_record(*record, age);
            *it = to_json(*record);
            rewritten = true;
        }
    }
    for (std::string_view key : {"data", "result", "snapshot", "pane"}) {
        if (auto it = value.find(key); it != value.end()) rewritten = walk(*it, age) || rewritten;
    }
    for (std::string_view key : {"ops", "panes"}) {
        auto it = value.find(key);
        if (it == value.end() || !it->is_array()) continue;
        for (auto& element : *it) rewritten = walk(element, age) || rewritten;
    }
    return rewritten;
}

}  // namespace

uint64_t elapsed_ms(Instant earlier, Instant later) {
    if (later < earlier) return MAX_SAFE;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(later - earlier).count();
    return capped(uint64_t(ns) / 1'000'000u);
}

void advance_stamp(Stamp& stamp, uint64_t ms) {
    stamp.age_ms = capped(saturating_add(stamp.age_ms, ms));
}

void advance(Telemetry& telemetry, uint64_t ms) {
    age_record(telemetry, [ms](Stamp& s) { advance_stamp(s, ms); });
}

bool advance_delivery_age(base::json::Json& message, Instant queued, Instant now) {
    const uint64_t ms = elapsed_ms(queued, now);
    return walk(message, [ms](Stamp& s) { advance_stamp(s, ms); });
}

bool unknown_delivery_age(base::json::Json& message) {
    return walk(message, expire);
}

std::optional<Relay> Relay::create(Telemetry record, Instant now) {
    if (!record.valid()) return std::nullopt;
    Relay relay(record.identity);
    relay.take(std::move(record), now);
    return relay;
}

void Relay::take(Telemetry&& record, Instant now) {
    identity_ = std::move(record.identity);
    entries_.clear();
    for (Reading& r : record.readings) entries_.push_back(Entry{std::move(r), now, true});
    task_ = std::move(record.task);
    task_received_at_ = now;
    task_live_ = true;
}

bool Relay::restart(Telemetry record, Instant now) {
    if (!accepts_record(record)) return false;
    take(std::move(record), now);
    return true;
}

bool Relay::accepts_record(const Telemetry& record) const {
    return record.valid() && record.identity == identity_;
}

Relay::Entry* Relay::find(Metric metric) {
    for (Entry& e : entries_) {
        if (e.reading.metric == metric) return &e;
    }
    return nullptr;
}

const Relay::Entry* Relay::find(Metric metric) const {
    return const_cast<Relay*>(this)->find(metric);
}

bool Relay::from_other_lifetime(const Telemetry& record) const {
    // The same gate as `restart`: a record it would refuse is no restart.
    if (!accepts_record(record)) return false;
    for (const Reading& r : record.readings) {
        const Entry* e = find(r.metric);
        if (e && e->reading.source == r.source && e->reading.stamp.epoch != r.stamp.epoch) {
            return true;
        }
    }
    return record.task && task_ && record.task->stamp.epoch != task_->stamp.epoch;
}

bool Relay::merge(Telemetry&& record, Instant now) {
    bool changed = false;
    for (Reading& r : record.readings) {
        Entry* e = find(r.metric);
        if (!e) {
            entries_.push_back(Entry{std::move(r), now, true});
            changed = true;
            continue;
        }
        const Stamp& held = e->reading.stamp;
        if (e->reading.source != r.source || held.epoch != r.stamp.epoch) continue;
        if (r.stamp.sequence > held.sequence) {
            e->reading = std::move(r);
            e->received_at = now;
            e->live = true;
            changed = true;
        } else if (r.stamp.sequence == held.sequence) {
            merge_age(e->reading.stamp, e->received_at, r.stamp, now);
        }
    }
    if (record.task) {
        Task& incoming = *record.task;
        if (!task_) {
            task_ = std::move(incoming);
            task_received_at_ = now;
            task_live_ = true;
            changed = true;
        } else if (task_->stamp.epoch == incoming.stamp.epoch) {
            if (incoming.stamp.sequence > task_->stamp.sequence) {
                task_ = std::move(incoming);
                task_received_at_ = now;
                task_live_ = true;
                changed = true;
            } else if (incoming.stamp.sequence == task_->stamp.sequence) {
                merge_age(task_->stamp, task_received_at_, incoming.stamp, now);
            }
        }
    }
    return changed;
}

bool Relay::receive(Telemetry record, Instant now) {
    if (!accepts_record(record)) return false;
    return merge(std::move(record), now);
}

bool Relay::compatible(const Telemetry& record, bool* newer) const {
    for (const Reading& r : record.readings) {
        const Entry* e = find(r.metric);
        if (!e) {
            *newer = true;
            continue;
        }
        const Stamp& held = e->reading.stamp;
        if (e->reading.source != r.source || held.epoch != r.stamp.epoch ||
            r.stamp.sequence < held.sequence) {
            return false;
        }
        if (r.stamp.sequence > held.sequence) *newer = true;
    }
    if (record.task) {
        if (!task_) {
            *newer = true;
        } else {
            const Stamp& held = task_->stamp;
            const Stamp& in = record.task->stamp;
            if (held.epoch != in.epoch || in.sequence < held.sequence) return false;
            if (in.sequence > held.sequence) *newer = true;
        }
    }
    return true;
}

bool Relay::withdraw_missing(const Telemetry& record) {
    bool turned_off = false;
    for (Entry& e : entries_) {
        const bool carried =
            std::any_of(record.readings.begin(), record.readings.end(),
                        [&](const Reading& r) { return r.metric == e.reading.metric; });
        if (!carried && e.live) {
            e.live = false;
            turned_off = true;
        }
    }
    if (!record.task && task_ && task_live_) {
        task_live_ = false;
        turned_off = true;
    }
    return turned_off;
}

bool Relay::replace_snapshot(Telemetry record, Instant now) {
    if (!accepts_record(record)) return false;
    bool newer = false;
    if (!compatible(record, &newer)) return false;
    if (!newer) return merge(std::move(record), now);
    const bool turned_off = withdraw_missing(record);
    return merge(std::move(record), now) || turned_off;
}

bool Relay::replace_authoritative(Telemetry record, Instant now) {
    if (!accepts_record(record)) return false;
    bool newer = false;
    if (!compatible(record, &newer)) return false;
    const bool turned_off = withdraw_missing(record);
    return merge(std::move(record), now) || turned_off;
}

SourceReplace Relay::replace_source_snapshot(Telemetry record, Source source, Instant now) {
    if (!accepts_record(record)) return SourceReplace::Refused;
    for (const Reading& r : record.readings) {
        if (r.source != source) return SourceReplace::Refused;
        const Entry* e = find(r.metric);
        if (e && (e->reading.source != source || e->reading.stamp.epoch != r.stamp.epoch ||
                  e->reading.stamp.sequence >= r.stamp.sequence)) {
            return SourceReplace::Refused;
        }
    }
    if (record.task) {
        if (record.task->source != source) return SourceReplace::Refused;
        if (task_ && (task_->stamp.epoch != record.task->stamp.epoch ||
                      task_->stamp.sequence >= record.task->stamp.sequence)) {
            return SourceReplace::Refused;
        }
    }
    bool turned_off = false;
    for (Entry& e : entries_) {
        if (e.reading.source == source && e.live) {
            e.live = false;
            turned_off = true;
        }
    }
    if (task_ && task_->source == source && task_live_) {
        task_live_ = false;
        turned_off = true;
    }
    const bool changed = merge(std::move(record), now);
    return changed || turned_off ? SourceReplace::Changed : SourceReplace::Unchanged;
}

std::optional<Telemetry> Relay::collect(const Instant* now) const {
    Telemetry out;
    out.identity = identity_;
    for (const Entry& e : entries_) {
        if (!e.live) continue;
        out.readings.push_back(e.reading);
        if (now)
            out.readings.back().stamp.age_ms =
                capped(effective_age(e.reading.stamp, e.received_at, *now));
    }
    if (task_ && task_live_) {
        out.task = *task_;
        if (now)
            out.task->stamp.age_ms = capped(effective_age(task_->stamp, task_received_at_, *now));
    }
    if (out.readings.empty() && !out.task) return std::nullopt;
    return out;
}

std::optional<Telemetry> Relay::snapshot(Instant now) const {
    return collect(&now);
}

std::optional<Telemetry> Relay::stable() const {
    return collect(nullptr);
}

void Relay::disconnect(Instant now) {
    auto expire_at = [now](Stamp& stamp, Instant& received_at) {
        stamp.age_ms = std::max(capped(effective_age(stamp, received_at, now)), stamp.ttl_ms);
        received_at = now;
    };
    for (Entry& e : entries_) expire_at(e.reading.stamp, e.received_at);
    if (task_) expire_at(task_->stamp, task_received_at_);
}

}  // namespace mux_proto::telemetry::relay
