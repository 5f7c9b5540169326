#include "brisel_mux/keeper/pane/pane_start.hpp"

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "base/log.hpp"
#include "os/cmdline.hpp"
#include "os/conpty.hpp"
#include "os/envset.hpp"
#include "os/process.hpp"
#include "os/unixenv.hpp"

namespace brisel_mux::keeper::pane {
namespace kp = mux_proto::kp;

namespace {

constexpr std::string_view TARGET = "keeper";

// The variables by which the keeper tells a brain it starts where it is.
constexpr std::array<std::string_view, 3> BRAIN_VARIABLES = {
    "BRISEL_MUX_STATE_DIR", "BRISEL_MUX_KEEPER_PIPE", "BRISEL_MUX_CANDIDATE"};

base::Result<void, StartError> refuse(uint32_t code, std::string message) {
    return base::fail_with(StartError{code, std::move(message)});
}

// The code a failed system step reports: its own error number, or
// "not found" for a lookup that found nothing.
uint32_t code_of(const base::Error& e) {
    if (e.os_code() != 0) return static_cast<uint32_t>(e.os_code());
    if (e.kind() == base::ErrorKind::NotFound) return ENOENT;
    return kp::ExitStatus::NO_OS_CODE;
}

StartError step_failed(std::string_view step, const base::Error& e) {
    return StartError{code_of(e), fmt::format("{}: {}", step, e.message())};
}

double ms_since(base::MonoTime from, base::MonoTime to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

base::Result<void, StartError> check_console(kp::Console console) {
    // Panes here always run on pseudo-terminals; the Windows consoles do
    // not exist on this system.
    if (console != kp::Console::Unix) return refuse(REFUSED, std::string(os::conpty::UNAVAILABLE));
    return {};
}

// The first word is searched on PATH unless it is a path itself, as exec
// does here: only "/" makes a word a path.
bool is_searched(std::string_view program) {
    return program.find('/') == std::string_view::npos;
}

}  // namespace

base::Result<std::vector<std::string>> StartContext::keeper_environment() {
    auto env = os::process::own_environment();
    std::erase_if(env, [](const std::string& entry) {
        for (auto name : BRAIN_VARIABLES) {
            if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                entry[name.size()] == '=') {
                return true;
            }
        }
        return false;
    });
    return env;
}

base::Result<std::shared_ptr<Pane>, StartError> start_pane(const kp::Spawn& spawn, uint64_t conn,
                                                           std::shared_ptr<outbox::Outbox> outbox,
                                                           const StartContext& context) {
    base::Clock& clock = *context.clock;
    const auto t0 = clock.now();
    if (auto ok = check_console(spawn.console); !ok) return base::fail_with(ok.error());

    auto profile = context.profile();
    if (!profile) return base::fail_with(step_failed("the profile environment", profile.error()));
    // A pane on a pseudo-terminal is given its variables in UTF-8.
    auto carried = os::envset::parse_utf8_block(spawn.env_block);
    if (!carried) return base::fail_with(StartError{BAD_ENVIRONMENT, carried.error()});

    std::string bin_path;
    if (auto bin = os::envset::lookup(*carried, u"ZUDEV_BIN_PATH"))
        bin_path = os::envset::narrow(*bin);

    const auto contract = os::envset::keeper_contract_over(context.instance, spawn.pane, *carried);
    const auto env = os::unixenv::compose(os::unixenv::from_entries(*profile), *carried, contract);

    auto line = os::cmdline::command_line(spawn.argv);
    if (!line) return base::fail_with(StartError{BAD_COMMAND_LINE, line.error()});

    shepherd::Start request;
    request.argv = spawn.argv;
    request.environment = os::unixenv::to_entries(env);
    if (is_searched(spawn.argv[0])) {
        const auto path = os::unixenv::get(env, "PATH").value_or("");
        auto found = os::process::find_on_path(spawn.argv[0], path);
        // Never fall back to a file of that name in the working folder.
        if (!found) {
            return base::fail_with(
                StartError{ENOENT, fmt::format("cannot start `{}`: not found on PATH", *line)});
        }
        request.program = *found;
    }
    if (!spawn.cwd.empty()) {
        request.cwd = spawn.cwd;
    } else if (auto home = os::unixenv::get(env, "HOME"); home && !home->empty()) {
        request.cwd = *home;
    }

    if (context.delay) context.delay(false);
    const auto env_ms = ms_since(t0, clock.now());

    const auto console_asked = clock.now();
    auto pty = os::pty::Pty::open(spawn.cols, spawn.rows);
    if (!pty) return base::fail_with(step_failed("the pseudoconsole", pty.error()));
    const auto console_call = ms_since(console_asked, clock.now());
    const auto console_ms = ms_since(t0, clock.now());

    if (context.delay) context.delay(true);
    request.pty = &*pty;
    const auto process_asked = clock.now();
    auto program = shepherd::Shepherded::start(request);
    if (!program) {
        return base::fail_with(
            step_failed(fmt::format("cannot start `{}`", *line), program.error()));
    }
    const auto process_call = ms_since(process_asked, clock.now());
    const auto child_ms = ms_since(t0, clock.now());
    // From now on only the program holds the terminal's slave side, so the
    // output ends when it and what it left behind have closed it.
    pty->close_slave();
    const auto pid = static_cast<uint32_t>(program->pid());
    BRISEL_LOG(base::log::Level::Info, TARGET,
               "pane {}: environment ready at {:.1f} ms, console at {:.1f} ms, child pid {} at "
               "{:.1f} ms; system calls: CreatePseudoConsole {:.1f} ms, CreateProcess {:.1f} ms",
               spawn.pane, env_ms, console_ms, pid, child_ms, console_call, process_call);

    core::PaneFacts facts;
    facts.pid = pid;
    facts.create_time = os::process::creation_time(program->pid());
    facts.argv = spawn.argv;
    facts.cwd = spawn.cwd;
    facts.bin_path = std::move(bin_path);
    Started started{std::move(*pty),
                    std::move(*program),
                    std::move(facts),
                    spawn.pane,
                    conn,
                    os::pty::clamp_cells(spawn.cols),
                    os::pty::clamp_cells(spawn.rows)};
    auto pane = Pane::start(std::move(started), std::move(outbox), clock);
    if (!pane) return base::fail_with(step_failed("the pane", pane.error()));
    return std::move(*pane);
}

}  // namespace brisel_mux::keeper::pane
