#include "brisel_mux/remote.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace brisel_mux::remote {

const std::string_view BUILTIN_PINS =
    "# brisel-mux 0.3.5 (built 2026-12-01T00:00:00Z)\n"
    "x86_64-unknown-linux-musl 4f1c3a9e0b7d2c6f8e5a1b3d9c7f0e2a4b6d8f1c3e5a7b9d0f2e4c6a8b1d3f5e\n"
    "aarch64-unknown-linux-musl 9a2e4c6b8d0f1a3c5e7b9d2f4a6c8e0b1d3f5a7c9e2b4d6f8a0c1e3b5d7f9a2c\n";

namespace {

// The far machine's words for the two builds.
constexpr std::string_view MAGIC_WORD = "BRISELMUX2";
constexpr std::string_view NEED_MARKER = "BRISELMUX-NEED";

// The scripts, byte for byte as the far machine gets them but for the
// fields in braces without blanks, which `fill` replaces.
constexpr std::string_view DEPLOY =
    R"SH(set -u; umask 077; d={dir}; artifact="$d/.tmp.$$"; sum="$d/.sha.$$"; trap 'rm -f "$artifact" "$sum"' EXIT; trap 'exit 9' HUP INT TERM PIPE; mkdir -p "$d" || exit 8; cat > "$artifact" || exit 8; expected={sha}; if command -v sha256sum >/dev/null 2>&1; then actual=$(sha256sum "$artifact"); actual=${actual%% *}; elif command -v shasum >/dev/null 2>&1; then actual=$(shasum -a 256 "$artifact"); actual=${actual%% *}; elif command -v openssl >/dev/null 2>&1; then actual=$(openssl dgst -sha256 "$artifact"); actual=${actual##* }; else echo 'no SHA-256 verifier is installed' >&2; exit 6; fi; [ "$actual" = "$expected" ] || { echo 'BRISELMUX-BADSHA' >&2; exit 7; }; chmod 0755 "$artifact" && mv -f "$artifact" "$d/brisel-mux" && printf '%s\n' "$expected" > "$sum" && mv -f "$sum" "$d/brisel-mux.sha256" || exit 8; printf 'BRISELMUX-DEPLOYED %s\n' "$d"; exit 0)SH";

constexpr std::string_view STUB =
    R"SH(u=$(uname -sm); d=; s=; case "$u" in {arms}*) ;; esac; {start}printf 'BRISELMUX-NEED %s\n' "$u"; exit 0)SH";
constexpr std::string_view STUB_ARM = R"SH({patterns}) d={dir}; s={sha};; )SH";
constexpr std::string_view STUB_START =
    R"SH(if [ -n "$d" ] && [ -x "$d/brisel-mux" ]; then r=; { read -r r < "$d/brisel-mux.sha256"; } 2>/dev/null; if [ "$r" = "$s" ]; then exec "$d/brisel-mux" attach --stdio --instance {instance}; fi; fi; )SH";

constexpr std::string_view RESTART =
    R"SH(d={dir}; if [ ! -x "$d/brisel-mux" ]; then printf 'no executable brisel-mux of this build at %s\n' "$d/brisel-mux" >&2; exit 6; fi; exec "$d/brisel-mux" restart-brain --instance {instance} --pid {pid})SH";

constexpr std::string_view FORGET =
    R"SH(for x in "$HOME/.local/share/brisel/mux"/*/brisel-mux; do [ -x "$x" ] || continue; o=$("$x" stop --if-idle --instance {instance} 2>&1); c=$?; case "$c:$o" in 3:*BRISELMUX-BUSY*) printf '%s\n' "$o"; exit 3;; 0:*BRISELMUX-STOPPED*) break;; esac; [ -n "$o" ] && printf '%s\n' "$o" >&2; done; for l in "$HOME/.local/state/brisel/mux/{instance}/keeper.lock" "/tmp/brisel-$(id -u)/{instance}/keeper.lock"; do if [ -e "$l" ] && command -v flock >/dev/null 2>&1 && ! flock -n "$l" true 2>/dev/null; then printf 'BRISELMUX-BUSY\n'; exit 3; fi; done; rm -rf "$HOME/.local/share/brisel/mux" || exit 8; rmdir "$HOME/.local/share/brisel" 2>/dev/null; printf 'BRISELMUX-FORGOTTEN\n'; exit 0)SH";

using Field = std::pair<std::string_view, std::string_view>;

// Replaces each "{name}" of `fields` in `text`; every other brace is the
// script's own.
std::string fill(std::string_view text, std::initializer_list<Field> fields) {
    std::string out;
    out.reserve(text.size() + 256);
    size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        if (text[i] == '{') {
            for (const auto& [name, value] : fields) {
                if (text.substr(i + 1).starts_with(name) &&
                    text.substr(i + 1 + name.size()).starts_with('}')) {
                    out += value;
                    i += name.size() + 2;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_space(s[i])) ++i;
        const size_t start = i;
        while (i < s.size() && !is_space(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool well_formed_digest(std::string_view sha) {
    return sha.size() == 64 && std::all_of(sha.begin(), sha.end(), is_hex);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The quoted folder of a build, which the scripts keep in d.
std::string build_dir(std::string_view version, std::string_view sha256) {
    return "\"$HOME/.local/share/brisel/mux/" + dir_name(version, sha256) + "\"";
}

std::optional<std::string_view> uname_patterns(std::string_view triple) {
    if (triple == TRIPLE_X86_64) return R"("Linux x86_64"|"Linux amd64")";
    if (triple == TRIPLE_AARCH64) return R"("Linux aarch64"|"Linux arm64")";
    return std::nullopt;
}

}  // namespace

bool Build::well_formed() const {
    return well_formed_digest(sha256);
}

bool safe_word(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.' || c == '_';
    });
}

base::Result<std::vector<Build>, std::string> parse_pins(std::string_view text) {
    std::vector<Build> builds;
    size_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.starts_with('#')) continue;
        const auto fields = words(line);
        if (fields.size() != 2) {
            return base::fail_with(
                fmt::format("pins line {}: `{}` is not `<triple> <sha256>`", number, line));
        }
        std::string sha = ascii_lower(fields[1]);
        if (!well_formed_digest(sha)) {
            return base::fail_with(
                fmt::format("pins line {}: `{}` is not a SHA-256", number, fields[1]));
        }
        builds.push_back(Build{std::string(fields[0]), std::move(sha)});
    }
    return builds;
}

std::optional<std::string_view> triple_for(std::string_view uname) {
    const auto w = words(uname);
    if (w.size() < 2 || w[0] != "Linux") return std::nullopt;
    if (w[1] == "x86_64" || w[1] == "amd64") return TRIPLE_X86_64;
    if (w[1] == "aarch64" || w[1] == "arm64") return TRIPLE_AARCH64;
    return std::nullopt;
}

std::string dir_name(std::string_view version, std::string_view sha256) {
    return std::string(version) + "-" + std::string(sha256.substr(0, 8));
}

std::optional<std::string> deploy_script(std::string_view version, const Build& build) {
    if (!build.well_formed() || !safe_word(version)) return std::nullopt;
    const std::string sha = ascii_lower(build.sha256);
    return fill(DEPLOY, {{"dir", build_dir(version, build.sha256)}, {"sha", sha}});
}

std::string stub(std::string_view version, std::span<const Build> builds,
                 std::string_view instance) {
    std::string arms;
    if (safe_word(version)) {
        for (const auto& build : builds) {
            const auto patterns = uname_patterns(build.triple);
            if (!patterns || !build.well_formed()) continue;
            arms += fill(STUB_ARM, {{"patterns", *patterns},
                                    {"dir", build_dir(version, build.sha256)},
                                    {"sha", ascii_lower(build.sha256)}});
        }
    }
    std::string start;
    if (safe_word(instance)) start = fill(STUB_START, {{"instance", instance}});
    return fill(STUB, {{"arms", arms}, {"start", start}});
}

std::optional<std::string> restart_brain_script(std::string_view version, const Build& build,
                                                std::string_view instance, uint32_t pid) {
    if (!build.well_formed() || !safe_word(version) || !safe_word(instance) || pid < 2) {
        return std::nullopt;
    }
    const std::string pid_text = std::to_string(pid);
    return fill(
        RESTART,
        {{"dir", build_dir(version, build.sha256)}, {"instance", instance}, {"pid", pid_text}});
}

std::optional<std::string> forget_script(std::string_view instance) {
    if (!safe_word(instance)) return std::nullopt;
    return fill(FORGET, {{"instance", instance}});
}

Greeting greeting(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.ends_with(MAGIC_WORD)) return {Greeting::Kind::Serves, {}};
    const std::string decoded = base::utf8::lossy(line);
    const std::string_view text = trim(decoded);
    if (!text.starts_with(NEED_MARKER)) return {};
    const std::string_view rest = text.substr(NEED_MARKER.size());
    if (!rest.empty() && rest.front() != ' ') return {};
    std::string needs(trim(rest));
    return {Greeting::Kind::Needs, std::move(needs)};
}

}  // namespace brisel_mux::remote
