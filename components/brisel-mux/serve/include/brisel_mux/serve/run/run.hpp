// The life of a brain process: the `serve` verb.
//
// `run` checks its options, opens the log, reads the keeper's token,
// attaches to the keeper, builds the brain, adopts the keeper's panes and
// starts the brain's threads. It returns only with the error that stopped
// the start; a brain that is running is ended from one of its threads,
// which ends the whole process.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "os/instance.hpp"

namespace brisel_mux::serve::run {

// The serve request as the program's entry settles it.
struct ServeOptions {
    os::instance::Instance instance;
    std::filesystem::path state_dir;
    std::string keeper_pipe;
    std::optional<std::filesystem::path> log;  // none: standard error
    std::chrono::milliseconds compact_after{60000};
    std::optional<std::chrono::seconds> idle_exit;  // none: never idle out
    std::optional<std::string> candidate_fault;
};

// The error is one sentence, for "the brain did not start: {}".
base::Status run(const ServeOptions& options);

}  // namespace brisel_mux::serve::run
