#include "brisel_vt/marks.hpp"

#include "base/utf8.hpp"
#include "osc_text.hpp"

namespace brisel_vt::osc {
namespace {

constexpr size_t COMMAND_LINE_LIMIT = 1024;

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        const size_t at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// A backslash makes the character after it literal; a trailing one goes.
std::string unescape_backslashes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') {
            if (++i >= s.size()) break;
        }
        out += s[i];
    }
    return out;
}

// A signed 64-bit decimal with an optional sign; anything else is none.
// Negative codes are real: Windows programs end with NTSTATUS values such as
// -1073741819, and such an end is a failure.
std::optional<int64_t> parse_exit_code(std::string_view s) {
    s = text::trim(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s[0] == '+') return std::nullopt;
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    auto v = text::parse_unsigned(s, limit);
    if (!v) return std::nullopt;
    return negative ? static_cast<int64_t>(0 - *v) : static_cast<int64_t>(*v);
}

Mark command_end(const std::vector<std::string_view>& after) {
    std::optional<CommandOutcome> error;
    std::optional<int64_t> code;
    for (size_t i = 0; i < after.size(); ++i) {
        if (text::starts_with(after[i], "err=")) {
            error = after[i].size() > 4 ? CommandOutcome::Failure : CommandOutcome::Success;
        } else if (i == 0) {
            code = parse_exit_code(after[i]);
        }
    }
    Mark m{MarkKind::CommandEnd, CommandOutcome::Unknown, code, std::nullopt};
    if (error) {
        m.outcome = *error;
    } else if (code) {
        m.outcome = *code == 0 ? CommandOutcome::Success : CommandOutcome::Failure;
    }
    return m;
}

Mark simple(MarkKind kind) {
    return Mark{kind, CommandOutcome::Unknown, std::nullopt, std::nullopt};
}

}  // namespace

std::optional<std::string> clean_command_line(std::string_view t) {
    const std::string stripped = text::strip_controls(t);
    std::string out;
    text::push_capped(out, text::trim(stripped), COMMAND_LINE_LIMIT);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> command_line_param(const std::vector<std::string_view>& pieces) {
    for (std::string_view piece : pieces) {
        std::optional<std::string> line;
        if (text::starts_with(piece, "cmdline_url=")) {
            line = clean_command_line(base::utf8::lossy(text::percent_decode(piece.substr(12))));
        } else if (text::starts_with(piece, "cmdline=")) {
            line = clean_command_line(unescape_backslashes(piece.substr(8)));
        }
        if (line) return line;
    }
    return std::nullopt;
}

bool prompt_kind_not_initial(const std::vector<std::string_view>& pieces) {
    for (std::string_view piece : pieces) {
        if (piece.find('=') == 1 && piece[0] == 'k' && piece.substr(2) != "i") return true;
    }
    return false;
}

std::optional<Mark> parse_mark(std::string_view payload_text, bool vscode) {
    std::vector<std::string_view> pieces = split(payload_text, ';');
    if (pieces[0].size() != 1) return std::nullopt;
    const char letter = pieces[0][0];
    pieces.erase(pieces.begin());

    switch (letter) {
        case 'A':
            return simple(MarkKind::PromptStart);
        case 'B':
            return simple(MarkKind::InputStart);
        case 'C': {
            Mark m = simple(MarkKind::CommandStart);
            m.command = command_line_param(pieces);
            return m;
        }
        case 'D':
            return command_end(pieces);
        default:
            break;
    }
    if (vscode) {
        if (letter != 'E' || pieces.empty()) return std::nullopt;
        auto command = clean_command_line(text::unescape_633(pieces[0]));
        if (!command) return std::nullopt;
        Mark m = simple(MarkKind::CommandLine);
        m.command = std::move(command);
        return m;
    }
    switch (letter) {
        case 'N':
            return simple(MarkKind::PromptStart);
        case 'I':
            return simple(MarkKind::InputStart);
        case 'P':
            if (prompt_kind_not_initial(pieces)) return std::nullopt;
            return simple(MarkKind::PromptStart);
        default:
            return std::nullopt;
    }
}

}  // namespace brisel_vt::osc
