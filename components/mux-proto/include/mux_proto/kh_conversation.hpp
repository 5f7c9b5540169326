// The order of a keeper hand-off, as two small state machines: `HandingSide`
// for the old keeper and `TakingSide` for the successor it started.
//
//   successor                      old keeper
//   Hello            ------>       judged by greet(); Refused on failure
//                    <------       Manifest, Pane x N (one buffer)
//   Taken | Failed   ------>       reply()
//                    <------       Commit (the held brain-keeper frames)
//   Ready            ------>       ready(); the old keeper exits
//
// The machines do no I/O: each side reads and writes frames itself and hands
// every record it reads to its machine, which checks that it is the record
// due now and gives the words the hand-off ends with when it is not. Words
// are the system's own and are logged and reported as they stand. Calling a
// machine out of its own order is a programming error and asserts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "mux_proto/kh.hpp"
#include "mux_proto/kp.hpp"

namespace mux_proto::kh {

// Words the hand-off ends with. Kinds print as "0x" and two hex digits.
inline constexpr std::string_view FIRST_NOT_HELLO = "the successor's first record must be a Hello";
inline constexpr std::string_view NOT_OUR_SUCCESSOR = "not the successor this keeper started";
inline constexpr std::string_view SUCCESSOR_HUNG_UP = "the successor hung up";
inline constexpr std::string_view KEEPER_HUNG_UP = "the keeper handing over hung up";
inline constexpr std::string_view NOT_A_PANE = "a record other than a pane among the panes";
inline constexpr std::string_view PTY_HANDLES_MISSING =
    "its pseudoconsole's handles did not all come";
std::string no_common_version_words(uint16_t kh_min, uint16_t kh_max);
std::string console_mismatch_words(const ConsoleId& successor, const ConsoleId& own);
std::string successor_record_words(const DecodeError& e);
std::string held_unreadable_words(const DecodeError& e);
std::string cannot_rebuild_words(std::string_view error);
// "pane " + id + ": " + text: how one pane's adoption failure reads.
std::string pane_failure_words(uint64_t pane_id, std::string_view text);

// Why the successor cannot adopt `pane` with the handles that came, checked
// in the order in which the words must name them: the input, output, child
// and process-group descriptors; then, for a pane still running, the console
// that made it and the three pseudo-terminal descriptors. Nothing when the
// pane can be adopted; rebuilding its pseudo-terminal is the caller's.
std::optional<std::string> adoption_refusal(const Pane& pane, const ConsoleId& own);

// The brain-keeper records a Commit carries, as the successor reads them.
struct HeldRecords {
    std::vector<kp::Record> records;      // in the order they were held
    std::vector<DecodeError> unreadable;  // frames that did not decode, dropped
};

// Appends `record` to a Commit's held bytes as one brain-keeper frame.
void hold(Bytes& held, const kp::Record& record);
// Splits held bytes into brain-keeper frames and decodes each. A frame cut
// off at the end ends the splitting; kinds a brain-keeper reader skips are
// dropped silently.
HeldRecords split_held(std::span<const uint8_t> held);

// The old keeper's side.
class HandingSide {
public:
    enum class Phase { AwaitingHello, Greeted, PanesSent, Taken, CommitSent, Done, Failed };

    // `nonce` is the one drawn for this hand-off, `successor_pid` the process
    // started with it, `own` the console this keeper's panes were made by.
    HandingSide(Bytes nonce, uint32_t successor_pid, ConsoleId own);

    Phase phase() const { return phase_; }
    // The version agreed with the successor (after greet succeeded).
    uint16_t agreed() const { return agreed_; }

    // Judges the successor's first record. On failure the words are those to
    // send back in Refused, and the hand-off ends.
    base::Result<uint16_t, std::string> greet(const Record& first);
    // The Manifest, then one Pane per pane, as frames in one buffer for one
    // write. The Manifest's version and pane count are filled in here.
    Bytes send_panes(Manifest manifest, std::span<const Pane> panes);
    // The successor's answer to the panes: Taken with every pane, or Failed.
    base::Result<void, std::string> reply(const Record& record);
    // The Commit frame carrying the records held for the brain.
    Bytes commit(Bytes held);
    // The successor's last record; on Ready the hand-off is complete.
    base::Result<void, std::string> ready(const Record& record);

    // The hand-off ends where a record was due: the successor closed the
    // connection, or sent a record that does not decode. Gives the words.
    std::string hung_up();
    std::string unreadable(const DecodeError& e);
    // The keeper stops on its own account; nothing more is sent.
    void abandon() { phase_ = Phase::Failed; }

private:
    tl::unexpected<std::string> end(std::string words);

    Bytes nonce_;
    uint32_t successor_pid_;
    ConsoleId own_;
    Phase phase_ = Phase::AwaitingHello;
    uint16_t agreed_ = 0;
    uint32_t sent_ = 0;
};

// The successor's side.
class TakingSide {
public:
    enum class Phase {
        Dialled,
        HelloSent,
        ReadingPanes,
        PanesRead,
        Answered,
        Committed,
        Serving,
        Failed
    };

    TakingSide(Bytes nonce, uint32_t pid, std::string keeper_version, ConsoleId own);

    Phase phase() const { return phase_; }

    // The greeting, written right after the magic line.
    Record hello();
    // The old keeper's first record: a Manifest goes on, anything else ends.
    base::Result<const Manifest*, std::string> manifest(const Record& record);
    // One of the Manifest's panes, moved out of the record. A record other
    // than a Pane ends at once.
    base::Result<Pane, std::string> pane(Record record);
    uint32_t panes_left() const { return left_; }
    // A pane that could not be adopted; only the first failure is kept, and
    // reading goes on.
    void pane_failed(uint64_t pane_id, std::string_view text);
    // After the last pane: Taken with the panes adopted, or Failed with the
    // first failure's words, after which the take-over ends.
    Record answer();
    // The first failure's words, if a pane failed.
    const std::optional<std::string>& failure() const { return failure_; }
    // The Commit; its held records, in order.
    base::Result<HeldRecords, std::string> commit(const Record& record);
    // The last record; this keeper then serves.
    Record ready();

    std::string hung_up();

private:
    tl::unexpected<std::string> end(std::string words);

    Bytes nonce_;
    uint32_t pid_;
    std::string keeper_version_;
    ConsoleId own_;
    Phase phase_ = Phase::Dialled;
    std::optional<Manifest> manifest_;
    uint32_t left_ = 0;
    uint32_t read_ = 0;
    std::optional<std::string> failure_;
};

}  // namespace mux_proto::kh
