// The feed pipeline: one chunk of a pane's output through the shadow mirror,
// then the engine's terminal segment by segment, then the OSC events found.
//
// The mirror scans the whole chunk first, so by the time any byte reaches
// the terminal the sink knows where updates begin and end and where answers
// belong. The terminal is then fed between those positions, and its own
// replies are collected after every piece so that every answer keeps its
// place in the stream.
#include <algorithm>
#include <type_traits>

#include "brisel_vt/vt_term.hpp"

namespace brisel_vt::term {

namespace event = kestrel_terminal::event;

FeedResult VtTerm::feed(std::span<const uint8_t> bytes) {
    FeedResult out;
    const uint64_t f = fed_;
    size_t muted = 0;
    if (answered_through_ && f < *answered_through_) {
        muted = size_t(std::min<uint64_t>(bytes.size(), *answered_through_ - f));
        run_chunk(bytes.first(muted), f, false, out);
        // The model that answered these bytes ended any update open at its
        // watermark by its own deadline; its replies went out already.
        if (f + muted == *answered_through_ && !authoritative_replay_ && sync_ &&
            sync_->started_at < *answered_through_) {
            set_answering(false);
            apply_update({}, f + muted, out);
            set_answering(true);
        }
    }
    if (muted < bytes.size()) run_chunk(bytes.subspan(muted), f + muted, true, out);
    fed_ = f + bytes.size();
    finish(out);
    return out;
}

void VtTerm::set_answering(bool answer) {
    answering_ = answer;
    sink_.answer = answer;
    listener_->set_muted(!answer);
}

void VtTerm::run_chunk(std::span<const uint8_t> chunk, uint64_t offset, bool answer,
                       FeedResult& out) {
    set_answering(answer);
    mirror_.scan(chunk, sink_);
    apply_segments(chunk, offset, out);
    apply_osc_events(out);
    sink_.marks.clear();
    sink_.events.clear();
    set_answering(true);
}

// Feeds the chunk to the terminal between the sink's marks, holding back
// the bytes of synchronized updates.
void VtTerm::apply_segments(std::span<const uint8_t> chunk, uint64_t offset, FeedResult& out) {
    // Where the chunk's held part starts, while an update is held.
    std::optional<size_t> open_from;
    if (sync_) open_from = 0;
    auto segment = [&](size_t a, size_t b) {
        if (open_from) {
            const size_t s = *open_from;
            if ((b - s) + held_.size() < HOLD_LIMIT) return;
            // Holding on would make the update too large: apply it up to
            // here and let the rest through as it comes.
            apply_update(chunk.subspan(s, a - s), offset + s, out);
            open_from.reset();
        }
        if (b > a) apply_direct(chunk.subspan(a, b - a), out);
    };

    size_t a = 0;
    for (TeeSink::Mark& mark : sink_.marks) {
        segment(a, mark.pos);
        a = mark.pos;
        switch (mark.kind) {
            case TeeSink::Mark::Kind::Reply:
                if (sync_) {
                    sync_->replies.push_back({offset + mark.pos, std::move(mark.reply)});
                } else if (answering_) {
                    add_reply(out, mark.reply);
                }
                break;
            case TeeSink::Mark::Kind::Begin:
                if (sync_) {
                    sync_->deadline = clock_->now() + SYNC_TIMEOUT;
                } else {
                    open_hold(offset + mark.pos);
                    open_from = mark.pos;
                }
                break;
            case TeeSink::Mark::Kind::End:
                if (open_from) {
                    const size_t s = *open_from;
                    apply_update(chunk.subspan(s, mark.pos - s), offset + s, out);
                    open_from.reset();
                }
                break;
        }
    }
    segment(a, chunk.size());
    if (open_from) {
        held_.insert(held_.end(), chunk.begin() + ptrdiff_t(*open_from), chunk.end());
        open_from.reset();
    }
}

void VtTerm::open_hold(uint64_t started_at) {
    sync_.emplace();
    sync_->deadline = clock_->now() + SYNC_TIMEOUT;
    sync_->started_at = started_at;
}

void VtTerm::apply_direct(std::span<const uint8_t> bytes, FeedResult& out) {
    processor_.advance(term_, bytes);
    collect_events(out);
}

void VtTerm::collect_events(FeedResult& out) {
    std::vector<event::Event> events = listener_->take_events();
    if (events.empty()) return;
    auto reply = [&out](std::string_view text) { add_reply(out, base::as_bytes(text)); };
    for (event::Event& ev : events) {
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, event::Title>) {
                    out.reports.push_back(report::Title{std::move(e.title)});
                } else if constexpr (std::is_same_v<E, event::ResetTitle>) {
                    out.reports.push_back(report::Title{std::nullopt});
                } else if constexpr (std::is_same_v<E, event::ClipboardStore>) {
                    out.reports.push_back(report::Clipboard{e.kind, std::move(e.text)});
                } else if constexpr (std::is_same_v<E, event::Bell>) {
                    out.reports.push_back(report::Bell{});
                } else if constexpr (std::is_same_v<E, event::ColorRequest>) {
                    if (e.index >= Palette::SIZE || !e.reply) return;
                    const auto& set = term_.colors[e.index];
                    reply((*e.reply)(set ? *set : palette_.colors[e.index]));
                } else if constexpr (std::is_same_v<E, event::PtyWrite>) {
                    reply(e.text);
                } else if constexpr (std::is_same_v<E, event::TextAreaSizeRequest>) {
                    if (!e.reply) return;
                    reply((*e.reply)(event::TextAreaSize{uint16_t(term_.screen_lines()),
                                                         uint16_t(term_.columns()), cell_width_,
                                                         cell_height_}));
                }
            },
            ev);
    }
}

void VtTerm::add_reply(FeedResult& out, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    if (!out.replies) out.replies.emplace();
    out.replies->insert(out.replies->end(), bytes.begin(), bytes.end());
}

void VtTerm::report(FeedResult& out, TermReport r) const {
    if (answering_) out.reports.push_back(std::move(r));
}

void VtTerm::finish(FeedResult& out) const {
    if (out.replies && out.replies->empty()) out.replies.reset();
    out.settled_through = settled_through();
}

// The OSC events of the chunk change the state at once, even inside a held
// update: only the terminal is held back.
void VtTerm::apply_osc_events(FeedResult& out) {
    for (osc::OscEvent& ev : sink_.events) {
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, osc::event::Cwd>) {
                    std::string path = e.path;
                    cwd_.emplace(std::move(e.raw), std::move(e.path));
                    report(out, report::Cwd{std::move(path)});
                } else if constexpr (std::is_same_v<E, osc::Notification>) {
                    report(out, report::Notify{std::move(e.title), std::move(e.body)});
                } else if constexpr (std::is_same_v<E, osc::Telemetry>) {
                    report(out, report::Telemetry{e});
                } else if constexpr (std::is_same_v<E, osc::event::Progress>) {
                    const osc::ProgressUpdate update = osc::parse_progress(e.text);
                    progress_text_ = std::move(e.text);
                    std::optional<osc::Progress> next;
                    if (const auto* p = std::get_if<osc::Progress>(&update)) {
                        next = *p;
                    } else if (!std::holds_alternative<osc::ProgressClear>(update)) {
                        return;
                    }
                    if (next == progress_) return;
                    progress_ = next;
                    report(out, report::Progress{next});
                } else if constexpr (std::is_same_v<E, osc::event::Status>) {
                    if (status_records_.apply(std::move(e.report))) {
                        report(out, report::Status{status_root()});
                    }
                } else if constexpr (std::is_same_v<E, osc::Mark>) {
                    apply_mark(e, out);
                } else if constexpr (std::is_same_v<E, osc::event::Pointer>) {
                    pointer_stack_.apply(e.op);
                } else if constexpr (std::is_same_v<E, osc::event::UserVar>) {
                    auto it = user_vars_.find(e.name);
                    if (it != user_vars_.end()) {
                        it->second = std::move(e.value);
                    } else if (user_vars_.size() < MAX_USER_VARS) {
                        user_vars_.emplace(std::move(e.name), std::move(e.value));
                    } else {
                        return;
                    }
                    report(out, report::UserVars{user_vars_});
                } else if constexpr (std::is_same_v<E, osc::event::Reset>) {
                    if (status_records_.reset()) report(out, report::Status{std::nullopt});
                    pointer_stack_.clear();
                }
            },
            ev);
    }
}

std::optional<osc::StatusReport> VtTerm::status_root() const {
    const osc::StatusReport* root = status_records_.root();
    return root ? std::optional(*root) : std::nullopt;
}

void VtTerm::apply_mark(const osc::Mark& mark, FeedResult& out) {
    if (mark.kind == osc::MarkKind::CommandLine) {
        next_command_ = mark.command;
        return;
    }
    MarkState next = mark_.value_or(MarkState{});
    switch (mark.kind) {
        case osc::MarkKind::PromptStart:
            next_command_.reset();
            if (status_records_.prompt()) report(out, report::Status{status_root()});
            next.at_prompt = true;
            break;
        case osc::MarkKind::InputStart:
            next.at_prompt = true;
            break;
        case osc::MarkKind::CommandStart:
            next.at_prompt = false;
            if (mark.command) {
                next.command = mark.command;
            } else if (next_command_) {
                next.command = std::move(next_command_);
                next_command_.reset();
            } else {
                next.command.reset();
            }
            break;
        case osc::MarkKind::CommandEnd:
            next.at_prompt = false;
            next.exit_code = mark.exit_code;
            next.outcome = mark.outcome;
            break;
        case osc::MarkKind::CommandLine:
            break;
    }
    if (mark_ == next) return;
    mark_ = next;
    report(out, report::Mark{std::move(next)});
}

}  // namespace brisel_vt::term
