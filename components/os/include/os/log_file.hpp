// The multiplexer's log files: one line per record, appended to a file (or
// standard error), each line written with one system call, so that lines of
// several threads, and of another process sharing the file, never
// interleave and nothing waits in a buffer.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "base/log.hpp"
#include "base/result.hpp"

namespace brisel_mux::os {

enum class LogEcho {
    None,
    StandardError,  // every line written to a file goes to standard error too
};

// A logger for `path` (created owner-only when missing), or for standard
// error when there is no path. Takes Info and more important lines, as
// "[" + milliseconds since the log was opened, right-aligned in 8 columns,
// + " ms pid=" + pid + "] " + text.
base::Result<std::shared_ptr<base::log::Logger>> open_log(
    const std::optional<std::filesystem::path>& path, LogEcho echo = LogEcho::None);

}  // namespace brisel_mux::os
