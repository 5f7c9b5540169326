#include "os/unixenv.hpp"

#include <algorithm>
#include <set>

namespace brisel_mux::os::unixenv {
namespace {

std::vector<std::string_view> entries(std::string_view list) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool missing(const List& env, std::string_view name) {
    auto v = get(env, name);
    return !v || v->empty();
}

std::string without_trailing_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

bool lower_contains(std::string_view hay, std::string_view needle) {
    std::string h(hay);
    std::transform(h.begin(), h.end(), h.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return h.find(needle) != std::string::npos;
}

}  // namespace

void set(List& env, std::string_view name, std::string_view value) {
    std::erase_if(env, [&](const auto& p) { return p.first == name; });
    env.emplace_back(std::string(name), std::string(value));
}

std::optional<std::string> get(const List& env, std::string_view name) {
    for (const auto& [n, v] : env) {
        if (n == name) return v;
    }
    return std::nullopt;
}

std::string merge_path(std::string_view a, std::string_view b) {
    std::set<std::string_view> seen;
    std::string out;
    for (auto list : {a, b}) {
        for (auto e : entries(list)) {
            if (!seen.insert(e).second) continue;
            if (!out.empty()) out += ':';
            out += e;
        }
    }
    return out;
}

std::optional<std::string> marked_path(std::string_view text) {
    auto start = text.find(PATH_START);
    if (start == std::string_view::npos) return std::nullopt;
    start += PATH_START.size();
    auto end = text.find(PATH_END, start);
    if (end == std::string_view::npos || end == start) return std::nullopt;
    return std::string(text.substr(start, end - start));
}

size_t put_login_path(List& env, std::string_view login_path) {
    std::string current = get(env, "PATH").value_or("");
    std::string merged = merge_path(login_path, current);
    if (merged.empty()) return 0;
    auto before = entries(current);
    size_t added = 0;
    for (auto e : entries(merged)) {
        if (std::find(before.begin(), before.end(), e) == before.end()) ++added;
    }
    set(env, "PATH", merged);
    return added;
}

bool refresh_interop(List& env, const Probe& exists) {
    auto current = get(env, "WSL_INTEROP");
    if (current && !current->empty() && exists(*current)) return false;
    const std::string fallback = "/run/WSL/1_interop";
    if (!exists(fallback)) return false;
    set(env, "WSL_INTEROP", fallback);
    return true;
}

bool is_wsl(std::optional<std::string_view> distro_name,
            std::optional<std::string_view> kernel_release) {
    if (distro_name && !distro_name->empty()) return true;
    return kernel_release && lower_contains(*kernel_release, "microsoft");
}

bool allowed(std::string_view name) {
    static constexpr std::string_view NAMES[] = {
        "TZ",
        "HOME",
        "USER",
        "PATH",
        "LANG",
        "SHELL",
        "TMPDIR",
        "WSLENV",
        "LOGNAME",
        "DISPLAY",
        "WSL_INTEROP",
        "PULSE_SERVER",
        "SSH_AUTH_SOCK",
        "XDG_RUNTIME_DIR",
        "WAYLAND_DISPLAY",
        "WSL_DISTRO_NAME",
        "DBUS_SESSION_BUS_ADDRESS",
    };
    if (name.size() > 3 && name.substr(0, 3) == "LC_") return true;
    return std::find(std::begin(NAMES), std::end(NAMES), name) != std::end(NAMES);
}

List compose(const List& base, const envset::List& carried, const envset::List& overrides) {
    envset::List wide_base;
    for (const auto& [n, v] : base) wide_base.emplace_back(envset::wide(n), envset::wide(v));
    List out;
    for (const auto& [n, v] : envset::compose(wide_base, carried, overrides)) {
        out.emplace_back(envset::narrow(n), envset::narrow(v));
    }
    auto named = [](const envset::List& list, const std::u16string& name) {
        return std::any_of(list.begin(), list.end(),
                           [&](const auto& p) { return p.first == name; });
    };
    for (const auto& [n, v] : base) {
        if (!v.empty()) continue;
        auto wn = envset::wide(n);
        // A variable the composition scrubs stays scrubbed, empty or not.
        if (envset::is_base_scrubbed(wn)) continue;
        if (named(carried, wn) || named(overrides, wn) || get(out, n)) continue;
        out.emplace_back(n, v);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> fill_wslg(List& env, const HostFacts& host) {
    std::vector<std::string> done;
    if (!host.wsl) return done;
    auto put = [&](const char* name, const std::string& value) {
        set(env, name, value);
        done.emplace_back(name);
    };
    if (missing(env, "DISPLAY") && host.exists("/tmp/.X11-unix/X0")) put("DISPLAY", ":0");
    if (missing(env, "XDG_RUNTIME_DIR")) {
        std::string user_dir = "/run/user/" + std::to_string(host.uid);
        if (host.exists(user_dir)) {
            put("XDG_RUNTIME_DIR", user_dir);
        } else if (host.exists("/mnt/wslg/runtime-dir")) {
            put("XDG_RUNTIME_DIR", "/mnt/wslg/runtime-dir");
        }
    }
    auto runtime = get(env, "XDG_RUNTIME_DIR");
    bool has_runtime = runtime && !runtime->empty();
    std::string rt = has_runtime ? without_trailing_slash(*runtime) : "";
    if (missing(env, "WAYLAND_DISPLAY") && has_runtime && host.exists(rt + "/wayland-0")) {
        put("WAYLAND_DISPLAY", "wayland-0");
    }
    if (missing(env, "DBUS_SESSION_BUS_ADDRESS") && has_runtime && host.exists(rt + "/bus")) {
        put("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + rt + "/bus");
    }
    if (missing(env, "PULSE_SERVER") && host.exists("/mnt/wslg/PulseServer")) {
        put("PULSE_SERVER", "unix:/mnt/wslg/PulseServer");
    }
    if (refresh_interop(env, host.exists)) done.emplace_back("WSL_INTEROP");
    if (!get(env, "WSLENV")) put("WSLENV", "");
    return done;
}

List from_entries(const std::vector<std::string>& entries) {
    List out;
    for (const auto& e : entries) {
        auto eq = e.find('=', 1);
        if (eq == std::string::npos) continue;
        out.emplace_back(e.substr(0, eq), e.substr(eq + 1));
    }
    return out;
}

std::vector<std::string> to_entries(const List& env) {
    std::vector<std::string> out;
    out.reserve(env.size());
    for (const auto& [n, v] : env) out.push_back(n + "=" + v);
    return out;
}

}  // namespace brisel_mux::os::unixenv
