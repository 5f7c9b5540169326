// Owner-only folders and files.
//
// The instance folder holds sockets, the keeper's token and state, so it must
// belong to us alone: every folder made here is 0700, every file 0600, and a
// folder found in place is used only when it is a real folder (not a
// symbolic link) owned by us that nobody else can write.
#pragma once

#include <filesystem>
#include <memory>
#include <span>

#include "base/io.hpp"
#include "base/result.hpp"
#include "os/fd.hpp"

namespace brisel_mux::os {

// What becomes of a folder found in place that group or others may read or
// enter but not write, or whose mode is otherwise not 0700.
enum class OtherMode {
    Tighten,  // made 0700: a folder of our own tree
    Refuse,   // refused with its mode, left as it is: a folder the user chose
};

// Makes `root`/`rel` one component at a time, each missing one with mode
// 0700. `root` must exist. Every component of `rel`, new or found, is opened
// without following symbolic links and must be a folder owned by the
// effective uid; one that group or others can write is refused, and a found
// one of another mode than 0700 is handled as `other` says (one made here
// is always tightened). Returns the leaf folder, open.
base::Result<Fd> make_private_dirs(const std::filesystem::path& root,
                                   const std::filesystem::path& rel,
                                   OtherMode other = OtherMode::Tighten);

// Makes the instance folder `dir` private: under $HOME/.local/state the part
// from "brisel" down is checked, under /tmp the part from "brisel-UID" down;
// any other folder is checked from its parent down.
base::Result<Fd> make_instance_dir(const std::filesystem::path& dir);

// Checks an existing folder the same way without making or changing it.
base::Status check_private_dir(const std::filesystem::path& dir);

// Replaces `path` with `bytes` as a 0600 file: a temporary file beside it
// (carrying our pid), written in full, synced, renamed over the target, and
// the folder synced. On failure the target is untouched and no temporary
// file is left.
base::Status write_owner_only(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Moves `from` onto `to` (replacing it) and syncs the target's folder so the
// move is on disk when this returns.
base::Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Opens `path` for appending, making it 0600 when it is missing; a symbolic
// link there is refused. The error reads "cannot open PATH: <reason>".
base::Result<Fd> open_append_owner_only(const std::filesystem::path& path);

// Opens `path` for writing from empty, making it 0644 (less the umask) when
// it is missing. The error reads "cannot open PATH: <reason>".
base::Result<Fd> open_truncated(const std::filesystem::path& path);

// The null device, for a process that must hold none of our streams.
enum class NullAccess { Read, ReadWrite };
base::Result<Fd> open_null(NullAccess access);

// The file at `path`, opened once for reading; its bytes are read through
// that one descriptor, so a file renamed over the path later is not seen.
// The error reads "cannot open PATH: <reason>".
base::Result<std::unique_ptr<base::ByteSource>> open_for_reading(const std::filesystem::path& path);

}  // namespace brisel_mux::os
