// The id book: the numbers behind every Space, tab and pane id of an
// instance, and the brain's input numbers.
//
// No number is ever given out twice, not across brain restarts and not
// across a live upgrade. Numbers are reserved in blocks: ids.json keeps a
// high-water mark per counter and is written only when a counter reaches
// its mark, before the number is handed out. A restarted brain starts every
// counter at its stored mark, so the rest of a block is skipped, never
// reused.
//
// The book is a member of the session and, like it, is only touched with
// the session lock held; it has no lock of its own.
//
// ids.json, two-space indented, no newline after the closing brace:
//   {
//     "instance_uuid": "…",
//     "reserved": {
//       "space": 65,
//       "tab": 65,
//       "spawn": 129
//     },
//     "input_seq": 1766000000000000
//   }
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "brisel_mux/serve/refusal.hpp"

namespace brisel_mux::serve::session {

// The three counters, in the order of ids.json's keys and of every loop
// over them.
enum class IdKind : uint8_t { Space = 0, Tab = 1, Spawn = 2 };
inline constexpr std::array<IdKind, 3> ID_KINDS = {IdKind::Space, IdKind::Tab, IdKind::Spawn};

// "space", "tab", "spawn": the name in ids.json and in the state document.
std::string_view kind_name(IdKind kind);
// "s", "t", "p": the letter in front of the number in an id.
std::string_view kind_prefix(IdKind kind);

class IdBook {
public:
    // How far a counter's mark moves ahead when the counter reaches it.
    static constexpr uint64_t BLOCK = 64;
    // How far the input mark moves ahead of the input number that reached
    // it: ten minutes of microsecond numbers.
    static constexpr uint64_t INPUT_BLOCK = 600'000'000;

    // A book that is never written: counters and marks 1, input mark 0.
    static IdBook in_memory(std::string instance_uuid);

    // Reads ids.json. No file there gives nothing (the caller makes a fresh
    // book). A mark that is missing, not an unsigned integer or 0 reads as
    // 1, and each counter starts at its mark. Errors:
    //   "cannot read PATH: …"  (also for a symbolic link or a file that is
    //                           not a regular file)
    //   "PATH is unreadable: …" (not JSON)
    //   "PATH names no instance" (no non-empty "instance_uuid" string)
    static base::Result<std::optional<IdBook>> read(const std::filesystem::path& path);

    // Writes ids.json through the owner-only atomic write (0600; on failure
    // the old file stays as it was). A book without a path succeeds without
    // writing; a held book refuses with "this brain has not taken over:
    // ids.json is the serving brain's".
    base::Status write() const;

    // The next number of `kind`. When it has reached the mark, the mark is
    // raised by BLOCK and the book written first; a failed write puts the
    // mark back, leaves the counter alone and refuses with code "failed"
    // and the write's message.
    base::Result<uint64_t, Refusal> take(IdKind kind);
    // `take`, written as an id: "s1", "t12", "p7".
    base::Result<std::string, Refusal> id(IdKind kind);

    // Raises the counter of `kind` to at least `n`; the mark is left to the
    // next `take`.
    void at_least(IdKind kind, uint64_t n);

    // Keeps input numbers unique across restarts. Below the stored mark it
    // answers the mark and writes nothing; otherwise the mark becomes
    // `n` + INPUT_BLOCK (saturating) and is written, or put back when the
    // write fails. Answers the mark now stored.
    base::Result<uint64_t> reserve_input(uint64_t n);

    // Takes over from the serving brain: merges what it stored in ids.json
    // while this book was held (each mark and counter raised to its stored
    // mark, the larger input mark, its instance uuid) and clears `held`.
    // A read error keeps the book held. Answers the input mark.
    base::Result<uint64_t> adopt();

    // {"space": n, "tab": n, "spawn": n}: the next numbers, not the marks.
    base::json::Json next_numbers() const;

    uint64_t next_of(IdKind kind) const { return next[size_t(kind)]; }
    uint64_t reserved_of(IdKind kind) const { return reserved[size_t(kind)]; }

    // The instance's uuid, stored as text and never parsed.
    std::string instance_uuid;
    // Where ids.json lives; none for a book that only lives in memory.
    std::optional<std::filesystem::path> path;
    // Indexed by IdKind. Every counter and mark is at least 1; a number is
    // handed out only below its kind's mark, once that mark is on disk.
    std::array<uint64_t, 3> next{1, 1, 1};
    std::array<uint64_t, 3> reserved{1, 1, 1};
    // Every input number below it may already have been used.
    uint64_t input_seq = 0;
    // Set while this brain has not taken over the instance (an upgrade's
    // candidate): a held book never writes ids.json.
    bool held = false;
};

}  // namespace brisel_mux::serve::session
