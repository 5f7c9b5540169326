// The terminal state of one pane.
//
// A `VtTerm` is what a pane's output has done to a screen, and what the
// system needs to know about it beyond the screen. It wraps the engine's
// terminal and its parser, and runs beside them a shadow mirror of the
// parser (so that it can split a chunk at exact bytes and answer queries at
// exact stream offsets), an OSC scanner, the synchronized-update hold and the
// state read from OSC strings: working directory, progress, program status
// records, user variables, pointer shapes and shell prompt marks.
//
// Two numbers describe the stream: `fed` (the bytes applied so far) and the
// optional answered watermark. Bytes below the watermark were answered by
// another model (the one this one replaces), so they are applied muted: the
// state they build stays, their replies and reports are dropped.
//
// One owner, one thread at a time. The only piece shared with another
// object is the listener record that the engine's terminal reports into,
// under its own mutex, never held while bytes are applied.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/io.hpp"
#include "base/result.hpp"
#include "brisel_vt/listener.hpp"
#include "brisel_vt/marks.hpp"
#include "brisel_vt/notify.hpp"
#include "brisel_vt/pointer.hpp"
#include "brisel_vt/serialize.hpp"
#include "brisel_vt/shadow.hpp"
#include "brisel_vt/sinks.hpp"
#include "brisel_vt/status.hpp"
#include "brisel_vt/text.hpp"
#include "kestrel_terminal/event.hpp"
#include "kestrel_terminal/term.hpp"
#include "vetch/processor.hpp"

namespace brisel_vt {

// The scrollback of every brain-side terminal, and the most history a brain
// snapshot carries.
inline constexpr uint64_t DEFAULT_SCROLLBACK = 1000;

}  // namespace brisel_vt

namespace brisel_vt::term {

using vetch::ansi::Rgb;

// The colours in use: 0..255 the indexed colours, 256..268 the named ones
// (Foreground, Background, Cursor, the eight dim colours, BrightForeground,
// DimForeground).
struct Palette {
    static constexpr size_t SIZE = 269;
    std::array<Rgb, SIZE> colors{};

    static Palette default_palette();
    friend bool operator==(const Palette&, const Palette&) = default;
};

// The prompt-mark state built from shell integration marks.
struct MarkState {
    bool at_prompt = false;
    std::optional<std::string> command;
    std::optional<int64_t> exit_code;
    osc::CommandOutcome outcome = osc::CommandOutcome::Unknown;
    friend bool operator==(const MarkState&, const MarkState&) = default;
};

using UserVars = std::map<std::string, std::string>;

// What a terminal tells its owner. Made only for bytes it answers.
namespace report {
struct Status {
    std::optional<osc::StatusReport> root;  // none: a reset cleared the root record
    friend bool operator==(const Status&, const Status&) = default;
};
struct Bell {
    friend bool operator==(const Bell&, const Bell&) = default;
};
struct Title {
    std::optional<std::string> title;  // none: the title was reset
    friend bool operator==(const Title&, const Title&) = default;
};
struct Clipboard {
    kestrel_terminal::event::ClipboardKind kind;
    std::string text;
    friend bool operator==(const Clipboard&, const Clipboard&) = default;
};
struct Notify {
    std::string title;
    std::string body;
    friend bool operator==(const Notify&, const Notify&) = default;
};
struct Telemetry {
    osc::Telemetry telemetry;
    friend bool operator==(const Telemetry&, const Telemetry&) = default;
};
struct Cwd {
    std::string path;
    friend bool operator==(const Cwd&, const Cwd&) = default;
};
struct Progress {
    std::optional<osc::Progress> progress;  // none: the bar was cleared
    friend bool operator==(const Progress&, const Progress&) = default;
};
struct Mark {
    MarkState state;
    friend bool operator==(const Mark&, const Mark&) = default;
};
struct UserVars {
    term::UserVars vars;  // the whole map after the change
    friend bool operator==(const UserVars&, const UserVars&) = default;
};
}  // namespace report

using TermReport =
    std::variant<report::Status, report::Bell, report::Title, report::Clipboard, report::Notify,
                 report::Telemetry, report::Cwd, report::Progress, report::Mark, report::UserVars>;

// What a step that applies bytes gives its caller.
struct FeedResult {
    std::vector<TermReport> reports;     // in the order they arose
    std::optional<base::Bytes> replies;  // for the pane's program; none when empty
    uint64_t settled_through = 0;
};

struct TailSpec {
    size_t max_rows = 0;
    size_t min_rows = 0;
    size_t min_nonblank = 0;
};

struct KeyModes {
    uint8_t flags = 0;  // the five kitty keyboard flags, bit 0 first
    bool app_cursor = false;
    friend bool operator==(const KeyModes&, const KeyModes&) = default;
};

// A snapshot refused because an update is held.
struct InSync {
    static constexpr std::string_view MESSAGE = "the terminal is inside a synchronized update";
    std::optional<base::MonoTime> deadline;  // none during an authoritative replay
};

// An open synchronized update.
struct SyncHold {
    struct Reply {
        uint64_t offset;  // just past the sequence that asked
        base::Bytes bytes;
    };
    std::vector<Reply> replies;
    base::MonoTime deadline;
    uint64_t started_at = 0;  // just past the CSI ? 2026 h that opened it
};

// The exact state of a terminal for a restart or a live upgrade: the replay
// of its screen with all history, and as JSON what a replay cannot carry
// exactly (see checkpoint.hpp).
struct TermCheckpoint {
    serialize::Snapshot snapshot;
    base::Bytes hidden;
};

class VtTerm {
public:
    // A held update expires this long after it was opened or last renewed.
    static constexpr base::Millis SYNC_TIMEOUT{150};
    // An update is applied once holding more would bring it to this size.
    static constexpr size_t HOLD_LIMIT = 0x1FFFFF;
    static constexpr size_t MAX_USER_VARS = 64;

    // At least 2 columns and 1 row: a smaller size is a programming error
    // and aborts. A size over the grid ceilings is held under them by the
    // engine's rule (kestrel_terminal/term/size.hpp: the columns kept, the
    // rows shrunk), so the screen may be smaller than asked. `clock` times
    // synchronized updates and must outlive the terminal.
    VtTerm(uint64_t scrollback, uint16_t cols, uint16_t rows,
           const base::Clock& clock = base::SystemClock::instance());
    VtTerm(VtTerm&&) noexcept;
    VtTerm& operator=(VtTerm&&) noexcept;
    ~VtTerm();

    // A terminal rebuilt from a snapshot stream taken at stream offset
    // `offset`; the replay answers nothing.
    static VtTerm from_snapshot(uint64_t scrollback, uint16_t cols, uint16_t rows,
                                std::span<const uint8_t> snapshot, uint64_t offset,
                                const base::Clock& clock = base::SystemClock::instance());
    // A terminal rebuilt exactly from a checkpoint. The size is the one
    // recorded with it, fitted as at construction, so the size asked of the
    // terminal and the size it took both restore it. Refuses damaged or
    // hostile input with a text that says what was wrong; nothing is left
    // behind then, and the caller may fall back to `from_snapshot`.
    static base::Result<VtTerm> from_checkpoint(
        uint64_t scrollback, uint16_t cols, uint16_t rows, std::span<const uint8_t> snapshot,
        std::span<const uint8_t> hidden, uint64_t offset,
        const base::Clock& clock = base::SystemClock::instance());

    // ---------------------------------------------------------------- feed
    // Applies one chunk of the pane's output.
    FeedResult feed(std::span<const uint8_t> bytes);
    FeedResult feed(std::string_view bytes) { return feed(base::as_bytes(bytes)); }
    // The stream jumped ahead (the bytes before `offset` are lost): a held
    // update is applied first, then the next byte fed counts from `offset`.
    // Nothing moves when `offset` is not ahead of `fed`.
    FeedResult skip_to(uint64_t offset);
    // Ignored below 2x1 or when unchanged; fitted under the ceilings as at
    // construction.
    void resize(uint16_t cols, uint16_t rows);
    void set_palette(const Palette& palette) { palette_ = palette; }

    // Bytes below the watermark are applied muted.
    void set_answered_through(std::optional<uint64_t> offset) { answered_through_ = offset; }
    // While on, held updates end only by their end sequence or the source
    // model's expiry (`apply_sync_expired`).
    void set_authoritative_replay(bool on) { authoritative_replay_ = on; }
    void set_cell_size(uint16_t width, uint16_t height) {
        cell_width_ = width;
        cell_height_ = height;
    }

    // ------------------------------------------------- synchronized updates
    // Applies a held update now; an empty result when none is held.
    FeedResult end_sync();
    // `end_sync` once the held update's deadline has passed (never during an
    // authoritative replay); none otherwise.
    std::optional<FeedResult> end_sync_if_due(base::MonoTime now);
    // Ends the held update where the source model let it expire: `offset`
    // must be `fed`. An error changes nothing.
    base::Result<FeedResult> apply_sync_expired(uint64_t offset);
    // Ends an authoritative replay; a held update then expires on this
    // model's clock from `now`. Answers whether the replay was on.
    bool finish_authoritative_replay(base::MonoTime now);

    // ---------------------------------------------------------------- reads
    uint64_t fed() const { return fed_; }
    // Everything before this offset is on the grid; nothing after it is,
    // while an update is held.
    uint64_t settled_through() const { return sync_ ? sync_->started_at : fed_; }
    const std::optional<SyncHold>& sync() const { return sync_; }
    std::optional<uint64_t> answered_through() const { return answered_through_; }
    bool authoritative_replay() const { return authoritative_replay_; }

    const osc::StatusReport* status() const { return status_records_.root(); }
    const osc::StatusRecords& status_records() const { return status_records_; }
    const osc::PointerStack& pointer_stack() const { return pointer_stack_; }
    KeyModes key_modes() const;
    // (raw text as sent, path)
    const std::optional<std::pair<std::string, std::string>>& cwd() const { return cwd_; }
    const std::optional<std::string>& progress_text() const { return progress_text_; }
    const std::optional<osc::Progress>& progress() const { return progress_; }
    const std::optional<MarkState>& mark() const { return mark_; }
    const std::optional<std::string>& next_command() const { return next_command_; }
    const UserVars& user_vars() const { return user_vars_; }
    const Palette& palette() const { return palette_; }
    uint16_t cell_width() const { return cell_width_; }
    uint16_t cell_height() const { return cell_height_; }
    bool win32_input() const { return sink_.win32_input(); }
    const kestrel_terminal::term::Term& terminal() const { return term_; }
    // The parser's own record of the character a REP repeats.
    std::optional<char32_t> parser_preceding() const { return processor_.state().preceding_char; }
    const shadow::Mirror& mirror() const { return mirror_; }

    // The OSC strings that rebuild the OSC-derived state on another model.
    base::Bytes osc_state() const;
    // A hash of what the screen shows: its cells, the cursor, the cursor
    // style and the modes. Never looks at the history.
    uint64_t checksum() const;
    // Every row of the active grid, oldest history row first; borrows the
    // rows until the terminal changes.
    text::Text text() const { return text::Text::of(term_.grid); }
    // The rows ending at the last non-blank one, as many as `spec` asks.
    std::string tail(const TailSpec& spec) const;
    // The primary screen's rows as journal lines, empty ones cut from the end.
    std::vector<std::string> journal_rows() const;

    // The replay of the screen with at most `history` history lines; refused
    // while an update is held. `buffer`'s storage is reused.
    base::Result<serialize::Snapshot, InSync> snapshot(uint64_t history) const {
        return snapshot_into(history, {});
    }
    base::Result<serialize::Snapshot, InSync> snapshot_into(uint64_t history,
                                                            base::Bytes buffer) const;
    // Only reads the terminal. Refused inside a synchronized update ("checkpoint
    // inside synchronized update") and over the hidden state's byte budget.
    base::Result<TermCheckpoint> checkpoint() const;

private:
    // How bytes reach the term while one step runs.
    void run_chunk(std::span<const uint8_t> chunk, uint64_t offset, bool answer, FeedResult& out);
    void apply_segments(std::span<const uint8_t> chunk, uint64_t offset, FeedResult& out);
    void apply_direct(std::span<const uint8_t> bytes, FeedResult& out);
    void apply_update(std::span<const uint8_t> further, uint64_t further_offset, FeedResult& out);
    void apply_with_replies(std::span<const uint8_t> bytes, uint64_t offset,
                            std::vector<SyncHold::Reply>& replies, size_t& next, FeedResult& out);
    void open_hold(uint64_t started_at);
    void set_answering(bool answer);
    void collect_events(FeedResult& out);
    void apply_osc_events(FeedResult& out);
    void apply_mark(const osc::Mark& mark, FeedResult& out);
    std::optional<osc::StatusReport> status_root() const;
    static void add_reply(FeedResult& out, std::span<const uint8_t> bytes);
    void report(FeedResult& out, TermReport r) const;
    void finish(FeedResult& out) const;

    std::shared_ptr<listener::ListenerShared> listener_;
    kestrel_terminal::term::Term term_;
    vetch::ansi::Processor processor_;
    shadow::Mirror mirror_;
    TeeSink sink_;
    const base::Clock* clock_;

    base::Bytes held_;
    std::optional<SyncHold> sync_;
    bool answering_ = true;

    osc::StatusRecords status_records_;
    osc::PointerStack pointer_stack_;
    std::optional<std::pair<std::string, std::string>> cwd_;
    std::optional<std::string> progress_text_;
    std::optional<osc::Progress> progress_;
    std::optional<std::string> next_command_;
    std::optional<MarkState> mark_;
    UserVars user_vars_;
    Palette palette_;

    uint64_t fed_ = 0;
    std::optional<uint64_t> answered_through_;
    bool authoritative_replay_ = false;
    uint16_t cell_width_ = 0;
    uint16_t cell_height_ = 0;
};

}  // namespace brisel_vt::term
