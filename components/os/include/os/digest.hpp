// The digest of a set of named manifest texts: independent of the order the
// set is listed in and of CR characters in the texts.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brisel_mux::os {

// SHA-256 over the pairs sorted by name then text, each fed as name, NUL,
// text without CRs, NUL; as 64 lower-case hexadecimal digits.
std::string manifest_set_digest(std::vector<std::pair<std::string, std::string>> manifests);

}  // namespace brisel_mux::os
