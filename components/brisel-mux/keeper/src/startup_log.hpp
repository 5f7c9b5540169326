// The keeper's log: one line per record, appended to a file (or standard
// error), each line written with one system call so that lines of several
// threads, and of a successor keeper sharing the file, never interleave.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "base/log.hpp"
#include "base/result.hpp"

namespace brisel_mux::keeper {

// A logger for `path` (created 0600 when missing), or for standard error
// when there is no path. Takes Info and more important lines.
base::Result<std::shared_ptr<base::log::Logger>> open_log(
    const std::optional<std::filesystem::path>& path);

}  // namespace brisel_mux::keeper
