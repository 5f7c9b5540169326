// The program's verb dispatch: standard output carries only the answers a
// verb asks for; refusals and usage go to standard error; the exit status is
// the contract with whoever started the program.
//
// The entry settles every option, the instance and the state folder before
// it calls the service that does the work, and starts no thread itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "brisel_mux/keeper/test_faults.hpp"
#include "brisel_mux/serve/run/run.hpp"
#include "os/instance.hpp"

namespace brisel_mux {

// Reads an environment variable; none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
// This process's environment.
EnvLookup process_env();

int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);
int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
            const EnvLookup& env);
std::string usage_text();

namespace cli {

// Why the command line was refused. In the usage form the program prints
// the usage text after the refusal and ends with 2; otherwise with 1.
struct Refusal {
    std::string text;
    bool usage = true;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

struct KeepRequest {
    keeper::KeepOptions options;
    std::optional<keeper::SpawnDelay> spawn_delay;
};
base::Result<KeepRequest, Refusal> parse_keep(std::span<const std::string_view> args,
                                              const EnvLookup& env);

// The serve request is the brain's own; the entry only fills it in.
using ServeOptions = serve::run::ServeOptions;
base::Result<ServeOptions, Refusal> parse_serve(std::span<const std::string_view> args,
                                                const EnvLookup& env);

struct LaunchOptions {
    os::instance::Instance instance;
    std::filesystem::path state_dir;
    std::optional<std::filesystem::path> report;
    std::vector<std::string> keeper_args;
};
base::Result<LaunchOptions, Refusal> parse_launch(std::span<const std::string_view> args,
                                                  const EnvLookup& env);

// The exit status of a delegated verb whose service returned `code`.
int delegated_status(int code);

}  // namespace cli
}  // namespace brisel_mux
