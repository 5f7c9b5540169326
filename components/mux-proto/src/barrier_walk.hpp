// Field lists of the barrier structures, in wire order with the names a
// decoding error gives (see kp_codec.hpp for the walkers).
#pragma once

#include "kp_codec.hpp"
#include "mux_proto/barrier.hpp"

namespace mux_proto::kp::barrier {

template <class V>
void walk(V& v, ExitStatus& s) {
    v.u32(s.code, "code");
    v.u8(s.how, "how");
}

// 0 while the child runs, or 1 followed by code and how.
template <class V>
void exited_option(V& v, std::optional<ExitStatus>& exited) {
    v.option(exited.has_value(), "exited", [&] {
        if (!exited) exited.emplace();
        walk(v, *exited);
    });
}

template <class V>
void walk(V& v, PreparationKey& k) {
    v.u64(k.attempt, "attempt");
    v.u64(k.pane, "pane");
    v.u64(k.incarnation, "incarnation");
    v.u64(k.checkpoint_id, "checkpoint id");
    v.digest(k.checkpoint_digest);
}

template <class V>
void walk(V& v, Preparation& p) {
    v.u64(p.id, "checkpoint id");
    v.u64(p.event_seq, "checkpoint event_seq");
    v.u64(p.offset, "checkpoint offset");
    v.digest(p.digest);
    v.u16(p.cols, "checkpoint cols");
    v.u16(p.rows, "checkpoint rows");
    v.u16(p.cell_width, "checkpoint cell_width");
    v.u16(p.cell_height, "checkpoint cell_height");
    v.bytes(p.blob, "checkpoint blob");
}

// A preparation always travels as a section list holding exactly one.
template <class V>
void checkpoint_list(V& v, Preparation& p) {
    v.one(p, "checkpoint", "checkpoint count");
}

template <class V>
void walk(V& v, ReadyClaim& c) {
    v.u64(c.pane, "pane");
    v.u64(c.incarnation, "incarnation");
    v.u64(c.checkpoint_id, "checkpoint_id");
    v.digest(c.checkpoint_digest);
    v.u64(c.applied_event_seq, "applied_event_seq");
    v.u64(c.out_end, "out_end");
    v.u64(c.settled_through, "settled_through");
    v.u64(c.answered_through, "answered_through");
    v.u16(c.cols, "cols");
    v.u16(c.rows, "rows");
    v.u16(c.cell_width, "cell_width");
    v.u16(c.cell_height, "cell_height");
    exited_option(v, c.exited);
}

template <class V>
void walk(V& v, CutPane& c) {
    v.u64(c.pane, "pane");
    v.u64(c.incarnation, "incarnation");
    checkpoint_list(v, c.checkpoint);
    v.u64(c.event_seq, "event_seq");
    v.u64(c.out_end, "out_end");
    v.u64(c.answered_through, "answered_through");
    v.u16(c.cols, "cols");
    v.u16(c.rows, "rows");
    v.u16(c.cell_width, "cell_width");
    v.u16(c.cell_height, "cell_height");
    exited_option(v, c.exited);
}

template <class V>
void walk(V& v, SyncExpired& s) {
    v.u64(s.after_event_seq, "after_event_seq");
    v.u64(s.offset, "offset");
}

template <class V>
void walk(V& v, SourceTranscript& t) {
    v.one(t.claim, "source claim", "source claim count");
    v.sections(t.sync_expired, "sync_expired");
}

template <class V>
void walk(V& v, JournalEvent::Output& e) {
    v.u64(e.offset, "offset");
    v.u64(e.input_ack, "input_ack");
    v.u8(e.flags, "flags");
    v.bytes(e.bytes, "bytes");
}

template <class V>
void walk(V& v, JournalEvent::Resize& e) {
    v.u32(e.generation, "generation");
    v.u64(e.offset, "offset");
    v.u16(e.cols, "cols");
    v.u16(e.rows, "rows");
}

template <class V>
void walk(V& v, JournalEvent::Exit& e) {
    v.u64(e.offset, "offset");
    walk(v, e.status);
}

template <class V>
void walk(V& v, JournalEvent::CellPixels& e) {
    v.u64(e.offset, "offset");
    v.u16(e.width, "width");
    v.u16(e.height, "height");
}

// A kind byte, then the fields of that kind.
template <class V>
void walk(V& v, JournalEvent& e) {
    uint8_t kind = e.kind();
    v.enum8(kind, "event kind", JournalEvent::OUTPUT, JournalEvent::CELL_PIXELS);
    if (v.failed()) return;
    if (kind != e.kind()) {
        switch (kind) {
            case JournalEvent::RESIZE:
                e.value = JournalEvent::Resize{};
                break;
            case JournalEvent::EXIT:
                e.value = JournalEvent::Exit{};
                break;
            case JournalEvent::CELL_PIXELS:
                e.value = JournalEvent::CellPixels{};
                break;
            default:
                e.value = JournalEvent::Output{};
                break;
        }
    }
    std::visit([&v](auto& ev) { walk(v, ev); }, e.value);
}

}  // namespace mux_proto::kp::barrier
