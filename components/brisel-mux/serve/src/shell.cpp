#include "brisel_mux/serve/shell.hpp"

#include <array>
#include <cstdlib>
#include <vector>

#include "base/utf8.hpp"
#include "os/login.hpp"

namespace brisel_mux::serve::shell {

namespace {

bool usable(const std::string& path, const std::function<bool(const std::string&)>& executable) {
    return !path.empty() && path.front() == '/' && executable(path);
}

bool windows_separator(char c) {
    return c == '\\' || c == '/';
}

// Whether one "pwsh.exe" carries a Windows program header.
bool is_windows_program(ProbeFile& file) {
    std::array<uint8_t, 64> head{};
    if (!file.read_exact(0, head)) return false;
    if (head[0] != 'M' || head[1] != 'Z') return false;
    const uint32_t pe_at = static_cast<uint32_t>(head[60]) | static_cast<uint32_t>(head[61]) << 8 |
                           static_cast<uint32_t>(head[62]) << 16 |
                           static_cast<uint32_t>(head[63]) << 24;
    std::array<uint8_t, 4> sig{};
    if (!file.read_exact(pe_at, sig)) return false;
    return sig == std::array<uint8_t, 4>{'P', 'E', 0, 0};
}

}  // namespace

std::string choose_shell(std::optional<std::string_view> env_shell,
                         const std::function<std::optional<std::string>()>& passwd_shell,
                         const std::function<bool(const std::string&)>& executable) {
    if (env_shell) {
        std::string path(*env_shell);
        if (usable(path, executable)) return path;
    }
    if (auto path = passwd_shell(); path && usable(*path, executable)) return *path;
    return std::string(FALLBACK_SHELL);
}

std::string default_shell() {
    const char* env = std::getenv("SHELL");
    return choose_shell(env ? std::optional<std::string_view>(env) : std::nullopt,
                        os::login::passwd_shell, os::login::is_executable_file);
}

std::vector<std::string> split_windows_path(std::string_view path_var) {
    std::vector<std::string> entries(1);
    bool quoted = false;
    for (char c : path_var) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            entries.emplace_back();
        } else {
            entries.back().push_back(c);
        }
    }
    return entries;
}

bool windows_absolute(std::string_view path) {
    const bool drive = path.size() >= 3 &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && windows_separator(path[2]);
    const bool share = path.size() >= 2 && windows_separator(path[0]) && windows_separator(path[1]);
    return drive || share;
}

std::string windows_default_shell(std::optional<std::string_view> path_var,
                                  const ProbeFiles& files) {
    const std::string fallback(WINDOWS_FALLBACK_SHELL);
    if (!path_var || path_var->empty()) return fallback;
    for (const std::string& entry : split_windows_path(*path_var)) {
        if (!windows_absolute(entry)) continue;
        std::string candidate = entry;
        if (!windows_separator(candidate.back())) candidate.push_back('\\');
        candidate += "pwsh.exe";
        auto file = files.open(candidate);
        if (!file || !is_windows_program(*file)) continue;
        return base::utf8::is_valid(candidate) ? candidate : fallback;
    }
    return fallback;
}

}  // namespace brisel_mux::serve::shell
