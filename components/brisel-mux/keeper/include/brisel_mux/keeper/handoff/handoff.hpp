// Handing this keeper over to a successor keeper: the parts that stand on
// their own.
//
// The successor is started from a program file the asking brain names with
// its full SHA-256; the file is opened once, hashed through that
// descriptor and started from it, so a file swapped in on disk after the
// check never runs. While the hand-off runs, every record a brain sends is
// held and goes to the successor in one Commit record, so the held list is
// capped to what one Commit can carry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "brisel_mux/keeper/keep_options.hpp"
#include "mux_proto/kp.hpp"
#include "os/exec_fd.hpp"
#include "os/process.hpp"

namespace brisel_mux::keeper::handoff {

namespace kp = mux_proto::kp;

// The successor's program, checked: `expected` must be a full SHA-256 (64
// hexadecimal digits, either case) equal to the file's. Errors: "cannot
// read " + exe + ": " + the reason; exe + " is " + digest + ", not " +
// expected (also for a prefix of the right digest).
base::Result<os::exec_fd::Program, std::string> check_successor(const std::filesystem::path& exe,
                                                                std::string_view expected);

// The successor's arguments, the first being its program: keep, this
// keeper's instance, state folder, console folder (the successor's own
// "conpty" folder beside it when that exists), log and pass-through, its
// brain, "--adopt" and the nonce, then the request's `extra` unchanged.
std::vector<std::string> successor_argv(const KeepOptions& options,
                                        const std::filesystem::path& exe,
                                        std::string_view nonce_hex,
                                        const std::optional<BrainCommand>& brain,
                                        const std::vector<std::string>& extra);

// Starts the checked program with `argv`, in `cwd` (none: this process's
// working folder).
base::Result<os::process::Process, std::string> start_successor(
    const os::exec_fd::Program& program, const std::vector<std::string>& argv,
    const std::optional<std::filesystem::path>& cwd = std::nullopt);

// The room one Commit leaves for held records: its payload limit less the
// length field of its one blob.
inline constexpr size_t HOLD_LIMIT = mux_proto::kh::MAX_PAYLOAD - 4;

// The records brains send while a hand-off runs, in arrival order, with the
// connection each came on. Thread-safe.
class HandoffHold {
public:
    struct Held {
        uint64_t conn = 0;
        kp::Record record;
    };

    // Holds `record`. False, holding nothing, once the held records would
    // no longer fit in a Commit: the hand-off must then fail and be undone,
    // which carries out what was held.
    bool hold(uint64_t conn, kp::Record record);
    bool overflowed() const;

    // The held records as one Commit's bytes (each a complete frame, in
    // order), leaving the list empty. Later records keep being held, to be
    // dropped when this keeper exits (`drop_rest`).
    base::Bytes take_for_commit(size_t* count = nullptr);
    // Every held record, for carrying out after an undo.
    std::vector<Held> take_all();
    // Drops what is still held, logging the count; gives the count.
    size_t drop_rest();

private:
    mutable std::mutex mu_;
    std::vector<Held> held_;
    size_t bytes_ = 0;
    bool overflowed_ = false;
};

// Words for a full hold list.
inline constexpr std::string_view HOLD_FULL =
    "the records held for the handoff outgrew what one Commit carries";

}  // namespace brisel_mux::keeper::handoff
