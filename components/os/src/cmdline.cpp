#include "os/cmdline.hpp"

#include <algorithm>

#include "base/win_cmdline.hpp"

namespace brisel_mux::os::cmdline {
namespace {

bool has_any(std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
}

constexpr std::string_view BLANKS = " \t\n\v";

// Control characters, which a typed line must never carry: C0, DEL and C1
// (the C1 range as code points, so multi-byte UTF-8 is decoded first).
bool has_control(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 32 || b == 127) return true;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < s.size()) {
            auto n = static_cast<unsigned char>(s[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return true;
        }
    }
    return false;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = s.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
        out.append(s.substr(at, hit - at));
        out.append(to);
    }
    out.append(s.substr(at));
    return out;
}

}  // namespace

base::Result<std::string, std::string> command_line(const std::vector<std::string>& argv) {
    if (argv.empty())
        return base::fail_with(std::string("a pane needs a program to run: its argv is empty"));
    const std::string& program = argv[0];
    if (program.find('"') != std::string::npos || program.find('\0') != std::string::npos) {
        return base::fail_with("`" + program + "` cannot be a program name");
    }
    for (size_t i = 1; i < argv.size(); ++i) {
        if (argv[i].find('\0') != std::string::npos) {
            return base::fail_with(
                std::string("an argument holds a NUL, which no command line can carry"));
        }
    }
    std::string out = has_any(program, BLANKS) ? "\"" + program + "\"" : program;
    for (size_t i = 1; i < argv.size(); ++i) {
        out += ' ';
        base::win_cmdline::append_arg(out, argv[i], base::win_cmdline::Enclose::OnBlankOrQuote);
    }
    return out;
}

std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> out;
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos) return out;
    std::string program;
    if (line[i] == '"') {
        size_t end = line.find('"', i + 1);
        if (end == std::string_view::npos) end = line.size();
        program = std::string(line.substr(i + 1, end - i - 1));
        i = std::min(line.size(), end + 2);  // the closing quote and the character after it
    } else {
        size_t end = line.find_first_of(" \t", i);
        if (end == std::string_view::npos) end = line.size();
        program = std::string(line.substr(i, end - i));
        i = end;
    }
    out.push_back(std::move(program));
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size()) {
            char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                size_t n = 0;
                while (i < line.size() && line[i] == '\\') ++n, ++i;
                if (i < line.size() && line[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        out.push_back(std::move(arg));
    }
    return out;
}

std::optional<Shell> shell_of(std::string_view program) {
    auto slash = program.find_last_of("\\/");
    std::string_view base = slash == std::string_view::npos ? program : program.substr(slash + 1);
    while (!base.empty() && base.front() == '-') base.remove_prefix(1);
    if (base.empty()) return std::nullopt;
    std::string name(base);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
    if (name == "powershell" || name == "pwsh") return Shell::PowerShell;
    if (name == "cmd") return Shell::Cmd;
    if (name == "fish") return Shell::Fish;
    static constexpr std::string_view POSIX[] = {"sh", "bash", "dash", "zsh", "ksh", "ash", "mksh"};
    if (std::find(std::begin(POSIX), std::end(POSIX), name) != std::end(POSIX)) return Shell::Posix;
    return std::nullopt;
}

std::string posix_quote(std::string_view text) {
    return "'" + replace_all(text, "'", "'\\''") + "'";
}

std::optional<std::string> change_dir_line(std::string_view program, std::string_view folder,
                                           std::string_view line) {
    if (has_control(folder)) return std::nullopt;
    auto shell = shell_of(program);
    if (!shell) return std::nullopt;
    switch (*shell) {
        case Shell::PowerShell: {
            std::string f(folder);
            for (std::string_view q : {"'", "\u2018", "\u2019", "\u201A", "\u201B"}) {
                f = replace_all(f, q, std::string(q) + std::string(q));
            }
            return "Set-Location -LiteralPath '" + f + "' -ErrorAction Stop; " + std::string(line);
        }
        case Shell::Cmd:
            if (has_any(folder, "\"%") || folder.starts_with("\\\\") || folder.starts_with("//")) {
                return std::nullopt;
            }
            return "cd /d \"" + std::string(folder) + "\" && " + std::string(line);
        case Shell::Posix:
            return "cd " + posix_quote(folder) + " && " + std::string(line);
        case Shell::Fish: {
            // Inside fish's single quotes only \\ and \' are escapes.
            std::string f = replace_all(replace_all(folder, "\\", "\\\\"), "'", "\\'");
            return "cd '" + f + "' && " + std::string(line);
        }
    }
    return std::nullopt;
}

std::optional<std::string> find_on_windows_path(
    std::string_view program, std::optional<std::string_view> path,
    const std::function<bool(const std::string&)>& is_file) {
    if (has_any(program, "/:\\") || !path) return std::nullopt;
    std::vector<std::string> candidates;
    if (program.size() > 1 && program.find('.', 1) != std::string_view::npos) {
        candidates.emplace_back(program);
    } else {
        candidates.push_back(std::string(program) + ".exe");
        candidates.push_back(std::string(program) + ".com");
    }
    size_t start = 0;
    while (start <= path->size()) {
        size_t end = path->find(';', start);
        if (end == std::string_view::npos) end = path->size();
        std::string_view entry = path->substr(start, end - start);
        start = end + 1;
        if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
            entry = entry.substr(1, entry.size() - 2);
        }
        while (!entry.empty() && (entry.back() == '\\' || entry.back() == '/'))
            entry.remove_suffix(1);
        if (entry.empty()) continue;
        for (const auto& c : candidates) {
            std::string full = std::string(entry) + "\\" + c;
            if (is_file(full)) return full;
        }
    }
    return std::nullopt;
}

}  // namespace brisel_mux::os::cmdline
