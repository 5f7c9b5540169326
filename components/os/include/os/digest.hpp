// Digests of files and texts: the running program's own, by which keeper and
// brain tell their peers which build they run, and that of a set of named
// manifest texts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io.hpp"

namespace brisel_mux::os {

// Bytes hashed per read: a large executable is hashed in constant memory.
inline constexpr size_t OWN_SHA_CHUNK = 262144;

// The SHA-256 of the running executable as 64 lower-case hexadecimal digits,
// or the empty text when the file could not be read. The first call computes
// it (concurrent callers wait for that computation); later calls return the
// same text, so a build replaced on disk afterwards does not change it.
// Thread-safe.
const std::string& own_sha();

// The SHA-256 of everything `source` yields, read OWN_SHA_CHUNK bytes at a
// time, as lower-case hexadecimal; the empty text when a read fails.
std::string digest_of(base::ByteSource& source);

// The digest of the file at `path`, hashed through one descriptor opened
// once; the empty text when it cannot be opened or read.
std::string digest_of_file(std::string_view path);

// The digest of a set of named manifest texts: independent of the order the
// set is listed in and of CR characters in the texts.
// SHA-256 over the pairs sorted by name then text, each fed as name, NUL,
// text without CRs, NUL; as 64 lower-case hexadecimal digits.
std::string manifest_set_digest(std::vector<std::pair<std::string, std::string>> manifests);

}  // namespace brisel_mux::os
