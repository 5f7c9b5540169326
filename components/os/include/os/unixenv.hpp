// Unix environments: UTF-8 pairs with exact names, the login PATH, and the
// WSLg variables that graphical programs, sound and the session bus need
// inside WSL.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/envset.hpp"

namespace brisel_mux::os::unixenv {

using List = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view PATH_START = "__BRISEL_PATH__";
inline constexpr std::string_view PATH_END = "__BRISEL_PATH_END__";

// Exact names; setting removes every pair of the name and appends, also
// when the value is empty.
void set(List& env, std::string_view name, std::string_view value);
std::optional<std::string> get(const List& env, std::string_view name);

// Non-empty entries of `a` then `b`, each once, joined by ":".
std::string merge_path(std::string_view a, std::string_view b);
// What stands between the first start marker and the next end marker.
std::optional<std::string> marked_path(std::string_view text);
// PATH becomes the login PATH's entries then the current ones it lacks;
// returns how many entries the login PATH added.
size_t put_login_path(List& env, std::string_view login_path);

using Probe = std::function<bool(const std::string&)>;
bool refresh_interop(List& env, const Probe& exists);
bool is_wsl(std::optional<std::string_view> distro_name,
            std::optional<std::string_view> kernel_release);
bool allowed(std::string_view name);

// Composes as envset::compose does, keeps the base's empty variables that
// nothing else names, and sorts by name then value.
List compose(const List& base, const envset::List& carried, const envset::List& overrides);

struct HostFacts {
    Probe exists;
    uint32_t uid = 0;
    bool wsl = false;
};
// Sets the missing WSLg variables it can find; returns their names in the
// order set.
std::vector<std::string> fill_wslg(List& env, const HostFacts& host);

List from_entries(const std::vector<std::string>& entries);
std::vector<std::string> to_entries(const List& env);

}  // namespace brisel_mux::os::unixenv
