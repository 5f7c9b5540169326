// A real keeper and its brain for end-to-end tests: `brisel-mux launch` in a
// throw-away home, the keeper ended by the pid that launch reported (its
// brain then exits on its own).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "os/instance.hpp"
#include "os/pipe.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::e2e {

// A program of this build's bin folder.
std::filesystem::path program(const std::string& name);

struct Ran {
    int code = -1;
    std::string out, err;
};

// Runs `argv` to its end with `env` as its whole environment.
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env);

class Launched {
public:
    explicit Launched(std::string instance);
    ~Launched();
    Launched(const Launched&) = delete;
    Launched& operator=(const Launched&) = delete;

    // HOME, PATH, a shell and the sanitizers' options.
    std::vector<std::string> env() const;
    // `brisel-mux launch --instance NAME`; remembers the pid it reports.
    Ran launch();
    pid_t keeper() const { return keeper_; }
    os::net::Endpoints places() const;
    std::filesystem::path home() const { return home_.path(); }

private:
    test_support::TempDir home_;
    std::string instance_;
    pid_t keeper_ = 0;
};

// Reads from `conn` until `count` line ends have come, the other end hangs
// up, or `limit` has passed.
std::string read_lines(os::pipe::PipeConn& conn, size_t count,
                       std::chrono::milliseconds limit = test_support::PATIENCE);

}  // namespace brisel_mux::serve::e2e
