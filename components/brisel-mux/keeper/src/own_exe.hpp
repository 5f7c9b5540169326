// Opening a program file for hashing.
#pragma once

#include <memory>
#include <string_view>

#include "base/io.hpp"
#include "base/result.hpp"

namespace brisel_mux::keeper {

// The file at `path`, opened once for reading; its bytes are read through
// that one descriptor, so a file renamed over the path later is not seen.
base::Result<std::unique_ptr<base::ByteSource>> open_for_digest(std::string_view path);

// The running executable's own file, as the system names it.
base::Result<std::unique_ptr<base::ByteSource>> open_own_executable();

}  // namespace brisel_mux::keeper
