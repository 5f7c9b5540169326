// Running the real program in tests: a temporary home for each test, a
// keeper process ended by its pid, and a brain's side of the greeting.
//
// This test program can also play the brain a keeper starts: with
// BRISEL_E2E_ROLE=brain in its environment it greets the keeper named by
// its environment, writes what it got to e2e-brain.out in the state folder
// and stays connected until the keeper goes (see e2e_brain.cpp).
#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "brisel_mux/keeper/keep_options.hpp"
#include "mux_proto/kp.hpp"
#include "os/pipe.hpp"
#include "os/process.hpp"
#include "test_support/eventually.hpp"
#include "test_support/files.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::keeper::e2e {

inline constexpr std::string_view ROLE_VAR = "BRISEL_E2E_ROLE";
inline constexpr std::string_view BRAIN_OUT = "e2e-brain.out";

std::filesystem::path mux_binary();

using test_support::eventually;
using test_support::read_file;
using test_support::this_binary;

// A folder that stands in for HOME, and the places of an instance in it.
class Home {
public:
    std::filesystem::path path() const { return dir_.path(); }
    std::filesystem::path state_dir(std::string_view instance) const;
    std::filesystem::path keeper_socket(std::string_view instance) const;
    // The environment a program of this home runs with.
    std::vector<std::string> env(std::vector<std::string> extra = {}) const;

private:
    test_support::TempDir dir_;
};

struct Finished {
    int code;
    std::string out, err;
};

// Runs the program to its end with `args`, in `env`.
Finished run_mux(const std::vector<std::string>& args, const std::vector<std::string>& env);

// A keeper process of this test, ended by its pid when the test is done.
class KeeperProcess {
public:
    KeeperProcess(const Home& home, std::string instance, std::vector<std::string> extra_args,
                  std::vector<std::string> extra_env = {});
    ~KeeperProcess();
    KeeperProcess(const KeeperProcess&) = delete;
    KeeperProcess& operator=(const KeeperProcess&) = delete;

    // True once the keeper listens on its socket.
    bool serving();
    pid_t pid() const { return process_->pid(); }
    // The keeper's exit code once it has ended within `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);
    std::string log() const;
    std::filesystem::path socket() const { return socket_; }

private:
    std::filesystem::path socket_;
    std::filesystem::path log_;
    std::optional<os::process::Process> process_;
};

// Dials `socket`, exchanges magic lines, sends `hello` and returns the
// keeper's answer, or the text of what went wrong.
base::Result<mux_proto::kp::Record, std::string> greet(const std::filesystem::path& socket,
                                                       const mux_proto::kp::Hello& hello);

// Like `greet`, and calls `meanwhile` with the answer while the connection
// is still open, so the keeper still sees the brain attached.
using Meanwhile = std::function<void(const mux_proto::kp::Record&, os::pipe::PipeConn&)>;
base::Result<mux_proto::kp::Record, std::string> greet_and_hold(const std::filesystem::path& socket,
                                                                const mux_proto::kp::Hello& hello,
                                                                const Meanwhile& meanwhile);

// A Hello with `token` and this build's versions.
mux_proto::kp::Hello hello_with(std::span<const uint8_t> token);

// "Welcome kp=N" or "Refused: WORDS" for an answer.
std::string describe(const mux_proto::kp::Record& record);

}  // namespace brisel_mux::keeper::e2e
