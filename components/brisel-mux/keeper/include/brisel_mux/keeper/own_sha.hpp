// The digest of this process's own executable, by which keeper and brain tell
// their peers which build they run.
//
// The digest is computed once per process, on first use, and kept for the
// life of the process: a build replaced on disk afterwards does not change it.
#pragma once

#include <string>
#include <string_view>

#include "base/io.hpp"

namespace brisel_mux::keeper {

// Bytes hashed per read: a large executable is hashed in constant memory.
inline constexpr size_t OWN_SHA_CHUNK = 262144;

// The SHA-256 of the running executable as 64 lower-case hexadecimal digits,
// or the empty text when the file could not be read. The first call computes
// it (concurrent callers wait for that computation); later calls return the
// same text. Never fails. Thread-safe.
const std::string& own_sha();

// The SHA-256 of everything `source` yields, read OWN_SHA_CHUNK bytes at a
// time, as lower-case hexadecimal; the empty text when a read fails.
std::string digest_of(base::ByteSource& source);

// The digest of the file at `path`, hashed through one descriptor opened
// once; the empty text when it cannot be opened or read.
std::string digest_of_file(std::string_view path);

}  // namespace brisel_mux::keeper
