#include "brisel_mux/keeper/handoff/handoff.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "mux_proto/kh_conversation.hpp"

namespace brisel_mux::keeper::handoff {

namespace fs = std::filesystem;
using base::log::Level;

namespace {

constexpr std::string_view LOG_TARGET = "brisel_mux::keeper";

bool is_full_sha(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

base::Result<os::exec_fd::Program, std::string> check_successor(const fs::path& exe,
                                                                std::string_view expected) {
    auto program = os::exec_fd::Program::open(exe);
    if (!program) {
        return base::fail_with(
            fmt::format("cannot read {}: {}", exe.string(), program.error().message()));
    }
    // Only the whole digest names one file; a prefix could be matched by
    // another file made to share it.
    if (!is_full_sha(expected) || lower(expected) != program->sha256()) {
        return base::fail_with(
            fmt::format("{} is {}, not {}", exe.string(), program->sha256(), expected));
    }
    return std::move(*program);
}

std::vector<std::string> successor_argv(const KeepOptions& options, const fs::path& exe,
                                        std::string_view nonce_hex,
                                        const std::optional<BrainCommand>& brain,
                                        const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {exe.string(), "keep"};
    argv.insert(argv.end(), {"--instance", options.instance.name()});
    argv.insert(argv.end(), {"--state-dir", options.state_dir.string()});
    std::error_code ec;
    const fs::path own_conpty = exe.parent_path() / "conpty";
    const bool beside = fs::exists(own_conpty / "conpty.dll", ec);
    argv.insert(argv.end(), {"--conpty-dir", (beside ? own_conpty : options.conpty_dir).string()});
    if (options.log) argv.insert(argv.end(), {"--log", options.log->string()});
    if (options.conpty_passthrough) argv.emplace_back("--conpty-passthrough");
    if (!brain) {
        argv.emplace_back("--no-brain");
    } else {
        argv.insert(argv.end(), {"--brain", brain->program.string()});
        for (const auto& arg : brain->args) argv.insert(argv.end(), {"--brain-arg", arg});
    }
    argv.insert(argv.end(), {"--adopt", std::string(nonce_hex)});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

base::Result<os::process::Process, std::string> start_successor(
    const os::exec_fd::Program& program, const std::vector<std::string>& argv,
    const std::optional<std::filesystem::path>& cwd) {
    os::process::Spawn spawn;
    spawn.argv = argv;
    spawn.checked = &program;
    spawn.cwd = cwd;
    auto child = os::process::spawn(spawn);
    if (!child) {
        return base::fail_with(
            fmt::format("cannot start {}: {}", program.path().string(), child.error().message()));
    }
    return std::move(*child);
}

bool HandoffHold::hold(uint64_t conn, kp::Record record) {
    const size_t size = record.to_frame().size();
    std::lock_guard lock(mu_);
    if (overflowed_ || size > HOLD_LIMIT - bytes_) {
        overflowed_ = true;
        return false;
    }
    bytes_ += size;
    held_.push_back(Held{conn, std::move(record)});
    return true;
}

bool HandoffHold::overflowed() const {
    std::lock_guard lock(mu_);
    return overflowed_;
}

base::Bytes HandoffHold::take_for_commit(size_t* count) {
    std::vector<Held> taken = take_all();
    base::Bytes held;
    held.reserve(bytes_);
    for (const auto& h : taken) mux_proto::kh::hold(held, h.record);
    if (count != nullptr) *count = taken.size();
    return held;
}

std::vector<HandoffHold::Held> HandoffHold::take_all() {
    std::lock_guard lock(mu_);
    bytes_ = 0;
    return std::exchange(held_, {});
}

size_t HandoffHold::drop_rest() {
    const size_t count = take_all().size();
    if (count > 0) {
        BRISEL_LOG(Level::Warn, LOG_TARGET,
                   "keeper handoff: {} records that came after the Commit are dropped with this "
                   "keeper",
                   count);
    }
    return count;
}

}  // namespace brisel_mux::keeper::handoff
