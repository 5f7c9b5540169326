#include "brisel_mux/cli.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <fmt/format.h>

#include "base/escape.hpp"
#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "brisel_mux/keeper/launch.hpp"
#include "brisel_mux/keeper/startup.hpp"
#include "brisel_mux/mcp_image.hpp"
#include "brisel_mux/version.hpp"
#include "os/fs.hpp"
#include "os/pipe.hpp"

namespace brisel_mux {

namespace fs = std::filesystem;
using cli::Refusal;

namespace {

constexpr std::string_view LOG_TARGET = "brisel_mux";
constexpr std::string_view NO_HOME =
    "no LOCALAPPDATA (or HOME) to keep the state in; pass --state-dir";
constexpr std::string_view TEST_PREFIX = "test-";

// The usage lines; all but the first and the pane heading are indented.
// "{faults}" stands for the hand-off faults the usage names.
constexpr std::array<std::string_view, 17> USAGE_LINES = {
    "usage: brisel-mux keep [--instance NAME] [--state-dir DIR] [--conpty-dir DIR] [--log FILE] "
    "[--conpty-passthrough] [--no-brain | --brain PROGRAM [--brain-arg ARG]...] [--adopt NONCE "
    "[--handoff-fault {faults}]] [--spawn-delay create-process|keeper:MS]",
    "brisel-mux keep [--instance NAME] [--state-dir DIR] [--log FILE] [--daemonize [--session "
    "inherit|user]] [--no-brain | --brain PROGRAM [--brain-arg ARG]...] [--adopt FD "
    "[--adopt-ready FD,PID] [--handoff-fault ...]]   (unix)",
    "brisel-mux launch [--instance NAME] [--state-dir DIR] [--report FILE] [-- KEEPER-ARGS...]",
    "brisel-mux serve [--instance NAME] [--state-dir DIR] [--keeper-pipe NAME] [--log FILE] "
    "[--compact-after-ms N] [--idle-exit-after-s N] [--candidate-fault "
    "never-commit|crash-after-commit|stall-after-committed|crash-after-take-over]",
    "brisel-mux attach --stdio [--instance NAME] [--state-dir DIR] [--idle-exit-after-s N] [-- "
    "KEEPER-ARGS...]   (unix)",
    "brisel-mux stop --if-idle [--instance NAME]   (unix)",
    "brisel-mux restart-brain --instance NAME --pid PID   (Linux, macOS)",
    "brisel-mux selftest argv|env|breakaway|breakaway-run|compat-send|noop|rawin|flood|tui|"
    "--adopt-dry-run FD",
    "inside a mux pane, as \"$BRISEL_MUX_CLI\":",
    "brisel-mux pane report-agent|report-agent-session|release-agent <pane> --source S --agent A "
    "...",
    "brisel-mux tab create [--workspace ID] [--cwd DIR] [--label L] [--focus|--no-focus] [--env "
    "K=V] [--argv PROGRAM ARGS...]",
    "brisel-mux pane split|run|process-info|get|read ...   brisel-mux worktree create ...",
    "brisel-mux agent prompt|read|get ...",
    "brisel-mux [--instance NAME] list | read PANE | send PANE TEXT... | process-info PANE",
    "brisel-mux peers whoami | list [--json] | send ADDRESS|SID TEXT...|- | inbox [--take] "
    "[--json]",
    "brisel-mux effort   (the calling agent's reasoning effort: `<level> <source>`, or `unknown` "
    "and 1)",
    "brisel-mux mcp image   (an MCP server drawing pictures with gpt-image-2 on codex's ChatGPT "
    "login)",
};

constexpr std::array<std::string_view, 7> CANDIDATE_FAULTS = {
    "never-commit",          "crash-after-commit", "crash-after-staging", "stall-after-committed",
    "crash-after-take-over", "slow-commit",        "deaf-at-the-commit"};

// Verbs whose service takes the whole argument list, and those that take
// what follows the verb.
constexpr std::array<std::string_view, 9> CLIENT_VERBS = {
    "tab", "pane", "list", "read", "send", "agent", "worktree", "process-info", "--instance"};
constexpr std::array<std::string_view, 3> TOOL_VERBS = {"peers", "selftest", "effort"};
constexpr std::array<std::string_view, 3> UNBUILT_VERBS = {"attach", "stop", "restart-brain"};

template <size_t N>
bool is_one_of(const std::array<std::string_view, N>& list, std::string_view word) {
    for (auto w : list) {
        if (w == word) return true;
    }
    return false;
}

base::Result<void, Refusal> refuse(std::string text, bool usage = true) {
    return base::fail_with(Refusal{std::move(text), usage});
}

// An argument as a refusal quotes it.
std::string shown(std::string_view arg) {
    return base::escape_controls(arg);
}

// One option of a verb; value options take the next argument, whatever it
// looks like.
struct Flag {
    std::string_view name;
    bool takes_value;
};

// Reads `args` left to right, handing each option and its value to `on`,
// which may refuse the value. With `rest`, "--" ends the options and the
// arguments after it go there.
template <class On>
base::Result<void, Refusal> read_flags(std::span<const std::string_view> args,
                                       std::string_view verb, std::span<const Flag> flags, On&& on,
                                       std::vector<std::string>* rest = nullptr) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (rest != nullptr && arg == "--") {
            rest->assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            return {};
        }
        const Flag* flag = nullptr;
        for (const auto& f : flags) {
            if (f.name == arg) flag = &f;
        }
        if (flag == nullptr) {
            return refuse(fmt::format("`{}` is not a flag of {}", shown(arg), verb));
        }
        std::string_view value;
        if (flag->takes_value) {
            if (i + 1 == args.size()) return refuse(fmt::format("{} needs a value", arg));
            value = args[++i];
        }
        if (auto ok = on(flag->name, value); !ok) return ok;
    }
    return {};
}

bool valid_text(const std::optional<std::string>& value) {
    return value && base::utf8::is_valid(*value);
}

base::Result<os::instance::Instance, Refusal> settle_instance(
    const std::optional<std::string>& given, const EnvLookup& env) {
    std::optional<std::string> from_env;
    if (!given) {
        from_env = env(os::instance::ENV_VAR);
        if (!valid_text(from_env)) from_env.reset();
    }
    auto chosen = os::instance::Instance::choose(
        given ? std::optional<std::string_view>(*given) : std::nullopt,
        from_env ? std::optional<std::string_view>(*from_env) : std::nullopt);
    if (!chosen) return base::fail_with(Refusal{chosen.error(), true});
    return *chosen;
}

// The given folder, else the instance's folder under the user's local
// state.
base::Result<fs::path, Refusal> settle_state_dir(const std::optional<std::string>& given,
                                                 const os::instance::Instance& instance,
                                                 const EnvLookup& env) {
    if (given) return fs::path(*given);
    auto home = env("HOME");
    if (!home || home->empty()) return base::fail_with(Refusal{std::string(NO_HOME), false});
    return instance.state_dir_under(fs::path(*home) / ".local" / "state");
}

// A bare program name stays as it is, to be found on PATH when the brain
// starts; a relative path means the folder `keep` started in, not the state
// folder the brain runs in.
fs::path brain_program(const std::string& given) {
    const fs::path program(given);
    if (given.find('/') == std::string::npos || program.is_absolute()) return program;
    std::error_code ec;
    const fs::path absolute = fs::absolute(program, ec);
    return ec ? program : absolute;
}

fs::path default_conpty_dir() {
    auto exe = keeper::own_executable();
    if (!exe || !exe->has_parent_path()) return "conpty";
    return exe->parent_path() / "conpty";
}

void print_refusal(std::ostream& err, const Refusal& refusal) {
    err << "brisel-mux: " << refusal.text << "\n";
    if (refusal.usage) err << usage_text() << "\n";
}

int status_of(std::ostream& err, const Refusal& refusal) {
    print_refusal(err, refusal);
    return refusal.usage ? 2 : 1;
}

int run_keep(std::span<const std::string_view> args, std::ostream& err, const EnvLookup& env) {
    auto request = cli::parse_keep(args, env);
    if (!request) return status_of(err, request.error());
    if (request->spawn_delay) keeper::set_spawn_delay(*request->spawn_delay);
    auto result = keeper::run(request->options);
    using Kind = keeper::KeepOutcome::Kind;
    switch (result.kind) {
        case Kind::AlreadyRunning:
            err << "brisel-mux keep: " << result.message << "\n";
            return 3;
        case Kind::Refused:
            BRISEL_LOG(base::log::Level::Error, LOG_TARGET, "{}", result.message);
            err << "brisel-mux keep: " << result.message << "\n";
            return 4;
        case Kind::Failed:
            BRISEL_LOG(base::log::Level::Error, LOG_TARGET, "the keeper did not start: {}",
                       result.message);
            err << "brisel-mux: " << result.message << "\n";
            return 1;
        case Kind::Ended:
            break;
    }
    return 0;
}

int run_serve(std::span<const std::string_view> args, std::ostream& err, const EnvLookup& env) {
    auto options = cli::parse_serve(args, env);
    if (!options) return status_of(err, options.error());
    // A brain that starts never comes back here: it ends the process itself.
    auto ran = serve::run::run(*options);
    const std::string text = ran ? "the brain returned" : ran.error().message();
    BRISEL_LOG(base::log::Level::Error, LOG_TARGET, "the brain did not start: {}", text);
    err << "brisel-mux: the brain did not start: " << text << "\n";
    return 1;
}

base::Status write_report(const fs::path& path, std::string_view line) {
    auto fd = os::open_truncated(path);
    if (!fd) return base::fail(fd.error());
    return os::pipe::write_all_sync(fd->get(), base::as_bytes(line));
}

int run_launch(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
               const EnvLookup& env) {
    auto options = cli::parse_launch(args, env);
    if (!options) return status_of(err, options.error());
    auto exe = keeper::own_executable();
    if (!exe) {
        err << "brisel-mux: no path to this executable: " << exe.error().message() << "\n";
        return 1;
    }
    auto launched = launch::start_keeper(
        launch::KeeperLaunch{*exe, options->instance, options->state_dir, options->keeper_args});
    std::string line;
    if (!launched) {
        line = "failed: " + launched.error();
    } else if (launched->already_running) {
        line = "already running";
    } else {
        line = fmt::format("started pid={} route={}", launched->pid,
                           launch::route_name(launched->route));
    }
    out << line << "\n" << std::flush;
    if (options->report) {
        if (auto ok = write_report(*options->report, line + "\n"); !ok) {
            err << "brisel-mux: cannot write " << options->report->string() << ": "
                << std::strerror(ok.error().os_code()) << "\n";
            return 1;
        }
    }
    return launched ? 0 : 1;
}

// Services whose verbs are not part of this build yet answer so.
int not_built(std::string_view verb, std::ostream& err) {
    err << "brisel-mux " << verb << ": not part of this build yet\n";
    return 2;
}

}  // namespace

EnvLookup process_env() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

std::string usage_text() {
    std::string text;
    for (size_t i = 0; i < USAGE_LINES.size(); ++i) {
        if (i > 0) text += "\n";
        if (i != 0 && i != 8) text += "       ";
        if (i == 0) {
            text += fmt::format(fmt::runtime(USAGE_LINES[i]),
                                fmt::arg("faults", keeper::usage_handoff_faults()));
        } else {
            text += USAGE_LINES[i];
        }
    }
    return text;
}

int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    return run_cli(args, out, err, process_env());
}

int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
            const EnvLookup& env) {
    if (args.empty()) {
        err << usage_text() << "\n";
        return 2;
    }
    const std::string_view verb = args[0];
    const auto rest = args.subspan(1);
    if (verb == "keep") return run_keep(rest, err, env);
    if (verb == "serve") return run_serve(rest, err, env);
    if (verb == "launch") return run_launch(rest, out, err, env);
    if (verb == "version" || verb == "--version") {
        out << VERSION_LINE << "\n";
        return 0;
    }
    if (verb == "mcp") return cli::delegated_status(mcp_image::run(rest));
    if (is_one_of(CLIENT_VERBS, verb) || is_one_of(TOOL_VERBS, verb)) {
        return cli::delegated_status(not_built(verb, err));
    }
    if (is_one_of(UNBUILT_VERBS, verb)) return not_built(verb, err);
    err << usage_text() << "\n";
    return 2;
}

namespace cli {

int delegated_status(int code) {
    return code >= 0 && code < 256 ? code : 1;
}

base::Result<KeepRequest, Refusal> parse_keep(std::span<const std::string_view> args,
                                              const EnvLookup& env) {
    static constexpr std::array<Flag, 12> FLAGS = {{
        {"--instance", true},
        {"--state-dir", true},
        {"--conpty-dir", true},
        {"--log", true},
        {"--conpty-passthrough", false},
        {"--brain", true},
        {"--brain-arg", true},
        {"--no-brain", false},
        {"--adopt", true},
        {"--handoff-fault", true},
        {"--spawn-delay", true},
        {"--any-brain", false},
    }};
    std::optional<std::string> instance_name, state_dir, conpty_dir, log;
    std::optional<std::string> brain;  // a program, or "" for none
    std::vector<std::string> brain_args;
    std::optional<base::Bytes> nonce;
    std::optional<keeper::HandoffFault> fault;
    std::optional<keeper::SpawnDelay> delay;
    bool passthrough = false, any_brain = false;

    auto read = read_flags(
        args, "keep", FLAGS,
        [&](std::string_view flag, std::string_view value) -> base::Result<void, Refusal> {
            if (flag == "--instance") instance_name = std::string(value);
            if (flag == "--state-dir") state_dir = std::string(value);
            if (flag == "--conpty-dir") conpty_dir = std::string(value);
            if (flag == "--log") log = std::string(value);
            if (flag == "--conpty-passthrough") passthrough = true;
            if (flag == "--brain") brain = std::string(value);
            if (flag == "--brain-arg") brain_args.emplace_back(value);
            if (flag == "--no-brain") brain = std::string();
            if (flag == "--any-brain") any_brain = true;
            if (flag == "--adopt") {
                nonce = base::unhex(value);
                if (!nonce) return refuse("--adopt takes the nonce in hex");
            }
            if (flag == "--handoff-fault") {
                fault = keeper::parse_handoff_fault(value);
                if (!fault) {
                    return refuse(fmt::format("no handoff fault called `{}`", shown(value)));
                }
            }
            if (flag == "--spawn-delay") {
                delay = keeper::SpawnDelay::parse(value);
                if (!delay) {
                    return refuse(
                        fmt::format("--spawn-delay takes create-process:MS or keeper:MS, not `{}`",
                                    shown(value)));
                }
            }
            return {};
        });
    if (!read) return base::fail_with(read.error());

    auto instance = settle_instance(instance_name, env);
    if (!instance) return base::fail_with(instance.error());
    const bool test_instance = instance->name().starts_with(TEST_PREFIX);
    if (fault && (!nonce || !test_instance)) {
        return base::fail_with(
            Refusal{"--handoff-fault is for a successor on a test instance only", true});
    }
    if (delay && !test_instance) {
        return base::fail_with(Refusal{"--spawn-delay is for a test instance only", true});
    }
    if (any_brain && !test_instance) {
        return base::fail_with(Refusal{"--any-brain is for a test instance only", true});
    }
    auto dir = settle_state_dir(state_dir, *instance, env);
    if (!dir) return base::fail_with(dir.error());

    std::optional<keeper::BrainCommand> command;
    if (!brain) {
        command = keeper::BrainCommand::own_serve();
        command->args.insert(command->args.end(), brain_args.begin(), brain_args.end());
    } else if (!brain->empty()) {
        command = keeper::BrainCommand{brain_program(*brain), brain_args};
    }
    return KeepRequest{keeper::KeepOptions{
                           .instance = *instance,
                           .state_dir = *dir,
                           .conpty_dir = conpty_dir ? fs::path(*conpty_dir) : default_conpty_dir(),
                           .brain = std::move(command),
                           .log = log ? std::optional<fs::path>(*log) : std::nullopt,
                           .adopt_nonce = std::move(nonce),
                           .conpty_passthrough = passthrough,
                           .handoff_fault = fault,
                           .any_brain = any_brain,
                       },
                       delay};
}

base::Result<ServeOptions, Refusal> parse_serve(std::span<const std::string_view> args,
                                                const EnvLookup& env) {
    static constexpr std::array<Flag, 7> FLAGS = {{
        {"--instance", true},
        {"--state-dir", true},
        {"--keeper-pipe", true},
        {"--log", true},
        {"--compact-after-ms", true},
        {"--idle-exit-after-s", true},
        {"--candidate-fault", true},
    }};
    const auto env_state_dir = env("BRISEL_MUX_STATE_DIR");
    auto env_pipe = env("BRISEL_MUX_KEEPER_PIPE");
    if (!valid_text(env_pipe)) env_pipe.reset();

    std::optional<std::string> instance_name, state_dir, keeper_pipe, log, fault;
    uint64_t compact_ms = 60000, idle_s = 0;
    auto read = read_flags(
        args, "serve", FLAGS,
        [&](std::string_view flag, std::string_view value) -> base::Result<void, Refusal> {
            if (flag == "--instance") instance_name = std::string(value);
            if (flag == "--state-dir") state_dir = std::string(value);
            if (flag == "--keeper-pipe") keeper_pipe = std::string(value);
            if (flag == "--log") log = std::string(value);
            if (flag == "--compact-after-ms") {
                auto n = keeper::parse_decimal_u64(value);
                if (!n)
                    return refuse(fmt::format("--compact-after-ms takes milliseconds, not `{}`",
                                              shown(value)));
                compact_ms = *n;
            }
            if (flag == "--idle-exit-after-s") {
                auto n = keeper::parse_decimal_u64(value);
                if (!n)
                    return refuse(
                        fmt::format("--idle-exit-after-s takes seconds, not `{}`", shown(value)));
                idle_s = *n;
            }
            if (flag == "--candidate-fault") {
                if (!is_one_of(CANDIDATE_FAULTS, value)) {
                    return refuse(fmt::format("no candidate fault called `{}`", shown(value)));
                }
                fault = std::string(value);
            }
            return {};
        });
    if (!read) return base::fail_with(read.error());

    auto instance = settle_instance(instance_name, env);
    if (!instance) return base::fail_with(instance.error());
    if (!state_dir) state_dir = env_state_dir;
    auto dir = settle_state_dir(state_dir, *instance, env);
    if (!dir) return base::fail_with(dir.error());
    if (!keeper_pipe) keeper_pipe = env_pipe;
    if (!keeper_pipe) {
        auto places = os::net::endpoints(*instance);
        if (!places) {
            return base::fail_with(
                Refusal{"where the keeper is: " + places.error().message(), false});
        }
        keeper_pipe = places->keeper;
    }
    return ServeOptions{
        .instance = *instance,
        .state_dir = *dir,
        .keeper_pipe = *keeper_pipe,
        .log = log ? std::optional<fs::path>(*log) : std::nullopt,
        .compact_after = std::chrono::milliseconds(compact_ms),
        .idle_exit = idle_s == 0
                         ? std::nullopt
                         : std::optional<std::chrono::seconds>(std::chrono::seconds(idle_s)),
        .candidate_fault = fault,
    };
}

base::Result<LaunchOptions, Refusal> parse_launch(std::span<const std::string_view> args,
                                                  const EnvLookup& env) {
    static constexpr std::array<Flag, 3> FLAGS = {{
        {"--instance", true},
        {"--state-dir", true},
        {"--report", true},
    }};
    std::optional<std::string> instance_name, state_dir, report;
    std::vector<std::string> keeper_args;
    auto read = read_flags(
        args, "launch", FLAGS,
        [&](std::string_view flag, std::string_view value) -> base::Result<void, Refusal> {
            if (flag == "--instance") instance_name = std::string(value);
            if (flag == "--state-dir") state_dir = std::string(value);
            if (flag == "--report") report = std::string(value);
            return {};
        },
        &keeper_args);
    if (!read) return base::fail_with(read.error());
    auto instance = settle_instance(instance_name, env);
    if (!instance) return base::fail_with(instance.error());
    auto dir = settle_state_dir(state_dir, *instance, env);
    if (!dir) return base::fail_with(dir.error());
    return LaunchOptions{
        .instance = *instance,
        .state_dir = *dir,
        .report = report ? std::optional<fs::path>(*report) : std::nullopt,
        .keeper_args = std::move(keeper_args),
    };
}

}  // namespace cli
}  // namespace brisel_mux
