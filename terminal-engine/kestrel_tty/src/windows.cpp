#include "kestrel_terminal/tty/windows.hpp"

#include <set>

#include "base/log.hpp"
#include "base/win_cmdline.hpp"
#include "os/envset.hpp"

namespace kestrel_terminal::tty::windows {
namespace {

constexpr std::string_view ENTRY_POINTS[] = {"CreatePseudoConsole", "ResizePseudoConsole",
                                             "ClosePseudoConsole"};

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

void append_pair(std::u16string& block, std::string_view name, std::string_view value) {
    block += brisel_mux::os::envset::wide(name);
    block += u'=';
    block += brisel_mux::os::envset::wide(value);
    block += u'\0';
}

}  // namespace

ApiSource choose_api(const LibraryLoader& load) {
    bool complete = false;
    if (auto lookup = load(CONPTY_LIBRARY)) {
        complete = true;
        for (auto symbol : ENTRY_POINTS) {
            if (!(*lookup)(symbol)) {
                complete = false;
                break;
            }
        }
    }
    if (complete) {
        BRISEL_LOG(base::log::Level::Info, LOG_TARGET, "Using conpty.dll for pseudoconsole");
        return ApiSource::ConptyLibrary;
    }
    BRISEL_LOG(base::log::Level::Info, LOG_TARGET, "Using Windows API for pseudoconsole");
    return ApiSource::System;
}

std::string command_line(const PtyOptions& options) {
    std::string line = options.shell ? options.shell->program : std::string(DEFAULT_PROGRAM);
    if (!options.shell) return line;
    for (const auto& arg : options.shell->args) {
        line += ' ';
        if (options.quote_args) {
            base::win_cmdline::append_arg(line, arg, base::win_cmdline::Enclose::OnBlank);
        } else {
            line += arg;
        }
    }
    return line;
}

std::u16string environment_block(
    const std::map<std::string, std::string>& env,
    const std::vector<std::pair<std::string, std::string>>& inherited) {
    std::u16string block;
    if (env.empty()) return block;
    std::set<std::string> taken;
    for (const auto& [name, value] : env) {
        if (!taken.insert(ascii_upper(name)).second) {
            // The value is left out of the log: it may be a secret.
            BRISEL_LOG(base::log::Level::Warn, LOG_TARGET,
                       "Omitting environment variable pair with duplicate key: '{}'", name);
            continue;
        }
        append_pair(block, name, value);
    }
    for (const auto& [name, value] : inherited) {
        if (taken.insert(ascii_upper(name)).second) append_pair(block, name, value);
    }
    block += u'\0';
    return block;
}

base::Status pseudoconsole_available() {
    return base::fail(base::Error(base::ErrorKind::Other, std::string(UNAVAILABLE)));
}

}  // namespace kestrel_terminal::tty::windows
