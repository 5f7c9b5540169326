#include "brisel_mux/serve/verbs/resume_line.hpp"

#include <fmt/format.h>

namespace brisel_mux::serve::verbs::resume_line {

namespace {

constexpr std::string_view CONTROL_TEXT =
    "the resume line holds a control character and is not typed";

// The single quotes PowerShell also takes for ': U+2018 to U+201B.
constexpr std::string_view PWSH_QUOTES[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

std::string posix_word(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Inside fish's single quotes only \\ and \' are escapes.
std::string fish_word(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

// Inside PowerShell's single quotes a quote character is written twice.
std::string pwsh_word(std::string_view word) {
    std::string out = "'";
    for (size_t i = 0; i < word.size();) {
        bool doubled = false;
        for (std::string_view q : PWSH_QUOTES) {
            if (word.substr(i).starts_with(q)) {
                out.append(q).append(q);
                i += q.size();
                doubled = true;
                break;
            }
        }
        if (!doubled) out += word[i++];
    }
    return out + "'";
}

bool plain_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

// A word any shell reads back as it is, unquoted.
bool plain_word(std::string_view word) {
    if (word.empty()) return false;
    for (char c : word) {
        if (!plain_byte(c)) return false;
    }
    return true;
}

}  // namespace

Family family_of(const std::optional<std::string>& program) {
    if (!program) return Family::Other;
    std::string_view name = *program;
    if (auto slash = name.find_last_of('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    if (name.starts_with('-')) name.remove_prefix(1);
    for (std::string_view posix : {"sh", "bash", "dash", "ash", "zsh", "ksh", "mksh"}) {
        if (name == posix) return Family::Posix;
    }
    if (name == "fish") return Family::Fish;
    if (name == "pwsh") return Family::Pwsh;
    return Family::Other;
}

bool has_control(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

base::Result<std::string, control::Failure> command(Family family,
                                                    const std::vector<std::string>& argv,
                                                    std::string_view pane,
                                                    const std::optional<std::string>& program) {
    const auto unsafe = [&] {
        return base::fail_with(control::Failure{
            "failed", fmt::format("pane {} runs {}, and its resume line cannot be spelled for it "
                                  "safely",
                                  pane, program ? *program : std::string("no known program"))});
    };
    if (argv.empty()) return unsafe();
    for (const auto& word : argv) {
        if (has_control(word)) {
            return base::fail_with(control::Failure{"failed", std::string(CONTROL_TEXT)});
        }
    }
    std::string line = family == Family::Pwsh ? "&" : "";
    for (const auto& word : argv) {
        if (!line.empty()) line += ' ';
        switch (family) {
            case Family::Posix:
                line += posix_word(word);
                break;
            case Family::Fish:
                line += fish_word(word);
                break;
            case Family::Pwsh:
                // Older PowerShell drops the double quotes of an argument it
                // hands a native program.
                if (word.find('"') != std::string::npos) return unsafe();
                line += pwsh_word(word);
                break;
            case Family::Other:
                if (!plain_word(word)) return unsafe();
                line += word;
                break;
        }
    }
    return line;
}

std::optional<std::string> change_dir(Family family, std::string_view folder,
                                      std::string_view line) {
    if (has_control(folder)) return std::nullopt;
    switch (family) {
        case Family::Posix:
            return fmt::format("cd {} && {}", posix_word(folder), line);
        case Family::Fish:
            return fmt::format("cd {}; and {}", fish_word(folder), line);
        case Family::Pwsh:
            return fmt::format("Set-Location -LiteralPath {} -ErrorAction Stop; {}",
                               pwsh_word(folder), line);
        case Family::Other:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace brisel_mux::serve::verbs::resume_line
