// A stand-in brain for the listener tests. This test program, started with
// BRISEL_TEST_LISTEN_SERVE=N in its environment, becomes a brain before any
// test runs: it finds its instance folder from HOME and BRISEL_MUX_INSTANCE,
// adopts the listeners its starter handed it, answers N clients of the brain
// socket with "<its pid> <their line>" and exits 0 (2 when it cannot adopt,
// the reason on its standard error).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/instance.hpp"
#include "os/listen_fds.hpp"
#include "os/lock.hpp"
#include "os/process.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::os::testing {

inline constexpr std::string_view SERVE_VAR = "BRISEL_TEST_LISTEN_SERVE";

// An instance under a temporary HOME, its lock taken and its three
// listeners made, as a keeper makes them.
struct ListenFixture {
    test_support::TempDir home;
    instance::Instance instance = *instance::Instance::make("test-listen");
    net::Endpoints places;
    std::optional<InstanceLock> lock;
    std::optional<listen_fds::Listeners> listeners;
    mutable std::vector<process::Process> started;  // watchers, by pidfd

    ListenFixture();
    // Ends every stand-in brain still running.
    ~ListenFixture();
    // What a stand-in brain serving `count` clients needs in its environment.
    std::vector<std::string> brain_environment(int count) const;
    // Starts a stand-in brain with the listeners at their numbers.
    base::Result<process::Process> start_brain(int count) const;
};

// Connects to `path` and sends `line` and a line end.
base::Result<pipe::PipeConn> send_line(const std::filesystem::path& path, std::string_view line);
// One line of answer; what came when none came within 20 seconds.
std::string read_line(pipe::PipeConn& conn);
// Both: the answer to `line`.
std::string ask(const std::filesystem::path& path, std::string_view line);

// The pid at the front of an answer, or 0.
pid_t answered_by(const std::string& answer);

}  // namespace brisel_mux::os::testing
