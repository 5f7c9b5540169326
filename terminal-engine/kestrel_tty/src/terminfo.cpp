#include "kestrel_terminal/tty/terminfo.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>
#include <utf8proc.h>

#include "base/utf8.hpp"
#include "detached.hpp"

namespace kestrel_terminal::tty {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view SYSTEM_FOLDERS[] = {"/etc/terminfo", "/lib/terminfo",
                                               "/usr/share/terminfo", "/boot/system/data/terminfo"};
constexpr std::string_view PREFIX_FOLDERS[] = {"etc/terminfo", "lib/terminfo", "share/terminfo"};

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool is_text(const std::string& value) {
    return base::utf8::is_valid(value);
}

std::optional<fs::path> home_folder() {
    if (auto home = variable("HOME")) return fs::path(*home);
    std::string buf(16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

void set_or_die(const char* name, std::string_view value) {
    if (::setenv(name, std::string(value).c_str(), 1) != 0) {
        detail::fatal(fmt::format("cannot set {} in the environment", name));
    }
}

}  // namespace

TerminfoEnv TerminfoEnv::current() {
    return {variable("TERMINFO"), variable("TERMINFO_DIRS"), variable("PREFIX"), home_folder()};
}

std::vector<fs::path> terminfo_folders(const TerminfoEnv& env) {
    std::vector<fs::path> out;
    if (env.terminfo) {
        out.emplace_back(*env.terminfo);
    } else if (env.home) {
        out.push_back(*env.home / ".terminfo");
    }
    if (env.terminfo_dirs && is_text(*env.terminfo_dirs)) {
        std::string_view dirs = *env.terminfo_dirs;
        size_t start = 0;
        for (;;) {
            size_t colon = dirs.find(':', start);
            out.emplace_back(dirs.substr(start, colon - start));
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
    }
    if (env.prefix && is_text(*env.prefix)) {
        for (auto sub : PREFIX_FOLDERS) out.push_back(fs::path(*env.prefix) / sub);
    }
    for (auto folder : SYSTEM_FOLDERS) out.emplace_back(folder);
    return out;
}

bool has_terminfo_entry(std::string_view name, const TerminfoEnv& env) {
    utf8proc_int32_t first = -1;
    auto len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                                static_cast<utf8proc_ssize_t>(name.size()), &first);
    if (len <= 0 || first < 0) return false;
    const fs::path by_char(name.substr(0, static_cast<size_t>(len)));
    const fs::path by_code(fmt::format("{:x}", first));
    const fs::path file(name);
    for (const auto& folder : terminfo_folders(env)) {
        if (path_exists(folder / by_char / file) || path_exists(folder / by_code / file))
            return true;
    }
    return false;
}

bool has_terminfo_entry(std::string_view name) {
    return has_terminfo_entry(name, TerminfoEnv::current());
}

std::string term_for(const TerminfoEnv& env) {
    return std::string(has_terminfo_entry(TERM_NAME, env) ? TERM_NAME : FALLBACK_TERM);
}

void setup_env() {
    set_or_die("TERM", term_for(TerminfoEnv::current()));
    set_or_die("COLORTERM", "truecolor");
}

}  // namespace kestrel_terminal::tty
