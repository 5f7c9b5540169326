// Comparing two captures, and the readable forms of their values.
#include <fmt/format.h>

#include "base/utf8.hpp"
#include "brisel_vt/capture.hpp"

namespace brisel_vt::state {

namespace {

// ---------------------------------------------------------- debug forms

std::string show(bool b) {
    return b ? "true" : "false";
}
std::string show(uint64_t n) {
    return std::to_string(n);
}
std::string show(int32_t n) {
    return std::to_string(n);
}
std::string show(uint8_t n) {
    return std::to_string(unsigned(n));
}
std::string show(char32_t c) {
    if (c == U'\'' || c == U'\\') return fmt::format("'\\{}'", char(c));
    if (c < 0x20 || c == 0x7F) return fmt::format("'\\u{{{:x}}}'", uint32_t(c));
    std::string out = "'";
    base::utf8::append(out, c);
    return out + "'";
}
std::string show(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (uint8_t(c) < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", unsigned(uint8_t(c)));
        } else {
            out += c;
        }
    }
    return out + "\"";
}
std::string show(const Color& c) {
    return vetch::ansi::to_string(c);
}
std::string show(const Rgb& c) {
    return vetch::ansi::to_string(c);
}
std::string show(const CursorStyle& c) {
    return vetch::ansi::to_string(c);
}
std::string show(StandardCharset c) {
    return std::string(vetch::ansi::name(c));
}
std::string show(Flags f) {
    return f.debug();
}
template <class A, class B>
std::string show(const std::pair<A, B>& p) {
    return "(" + show(p.first) + ", " + show(p.second) + ")";
}
template <class T>
std::string show(const std::optional<T>& v) {
    return v ? "Some(" + show(*v) + ")" : "None";
}
template <class List>
std::string show_list(const List& list) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : list) {
        if (!first) out += ", ";
        first = false;
        out += show(static_cast<typename List::value_type>(item));
    }
    return out + "]";
}
template <class T>
std::string show(const std::vector<T>& list) {
    return show_list(list);
}
template <class T, size_t N>
std::string show(const std::array<T, N>& list) {
    return show_list(list);
}

// --------------------------------------------------------- comparisons

bool has(std::span<const Tolerance> tolerances, uint8_t kind, std::optional<uint8_t> part = {},
         std::optional<uint8_t> screen = {}, std::optional<int32_t> line = {}) {
    for (const auto& t : tolerances) {
        if (t.kind != kind) continue;
        if (part && t.part != *part) continue;
        if (screen && t.screen != *screen) continue;
        if (line && t.line != *line) continue;
        return true;
    }
    return false;
}

class Diff {
public:
    explicit Diff(std::span<const Tolerance> tolerances) : tolerances_(tolerances) {}

    template <class T>
    void member(const char* name, const T& expected, const T& got) {
        if (expected == got) return;
        lines.push_back(fmt::format("{}: expected {}, got {}", name, show(expected), show(got)));
    }

    void screen(const char* name, uint8_t s, const ScreenState& expected, const ScreenState& got) {
        if (expected.content.size() != got.content.size() || expected.history != got.history) {
            lines.push_back(fmt::format("{} history: expected {} rows ({} history), got {} ({})",
                                        name, expected.content.size(), expected.history,
                                        got.content.size(), got.history));
            return;
        }
        for (size_t i = 0; i < expected.content.size(); ++i) {
            const auto& want = expected.content[i];
            const auto& have = got.content[i];
            if (want == have) continue;
            const int32_t line = int32_t(int64_t(i) - int64_t(expected.history));
            if (has(tolerances_, Tolerance::ROW, {}, s, line)) continue;
            size_t column = 0;
            const size_t common = std::min(want.size(), have.size());
            while (column < common && want[column] == have[column]) ++column;
            if (column == common) column = 0;
            auto cell = [&](const std::vector<CellState>& row) {
                return column < row.size() ? to_string(row[column]) : std::string("None");
            };
            lines.push_back(fmt::format("{} row {} column {}: expected {}, got {}", name, line,
                                        column, cell(want), cell(have)));
        }
        cursor(fmt::format("{} cursor", name), s, expected.cursor, got.cursor);
        if (!(s == 0 && has(tolerances_, Tolerance::CURSOR, Tolerance::PRIMARY_SAVED))) {
            cursor(fmt::format("{} saved", name), s, expected.saved, got.saved);
        }
    }

    void cursor(const std::string& name, uint8_t s, const CursorState& expected, CursorState got) {
        const bool is_cursor = name.size() >= 6 && name.compare(name.size() - 6, 6, "cursor") == 0;
        if (is_cursor && has(tolerances_, Tolerance::CURSOR, Tolerance::POSITION, s)) {
            got.line = expected.line;
            got.column = expected.column;
            got.pending_wrap = expected.pending_wrap;
        }
        if (has(tolerances_, Tolerance::CURSOR, Tolerance::PENDING_WRAP, s)) {
            got.pending_wrap = expected.pending_wrap;
        }
        if (expected == got) return;
        lines.push_back(
            fmt::format("{}: expected {}, got {}", name, to_string(expected), to_string(got)));
    }

    std::vector<std::string> lines;

private:
    std::span<const Tolerance> tolerances_;
};

}  // namespace

std::string to_string(const CellState& cell) {
    return fmt::format(
        "CellState {{ c: {}, fg: {}, bg: {}, flags: {}, marks: {}, underline: {}, link: {} }}",
        show(cell.c), show(cell.fg), show(cell.bg), show(cell.flags), show(cell.marks),
        show(cell.underline), show(cell.link));
}

std::string to_string(const CursorState& cursor) {
    // What only a saved cursor holds shows when it is set.
    std::string saved;
    if (cursor.origin) saved += ", origin: true";
    if (cursor.active_charset) saved += ", active_charset: true";
    return fmt::format(
        "CursorState {{ line: {}, column: {}, pending_wrap: {}, pen: {}, special_charsets: {}{} }}",
        cursor.line, cursor.column, show(cursor.pending_wrap), to_string(cursor.pen),
        show(cursor.special_charsets), saved);
}

std::vector<std::string> differences(const TermState& expected, const TermState& got,
                                     std::span<const Tolerance> tolerances) {
    Diff d(tolerances);
    d.member("cols", expected.cols, got.cols);
    d.member("rows", expected.rows, got.rows);
    d.member("modes", uint64_t(expected.modes), uint64_t(got.modes));
    d.member("keyboard stack", expected.keyboard_stack, got.keyboard_stack);
    d.member("inactive keyboard stack", expected.inactive_keyboard_stack,
             got.inactive_keyboard_stack);
    d.member("active charset", expected.active_charset, got.active_charset);
    if (!has(tolerances, Tolerance::SCROLL_REGION)) {
        d.member("scroll region", expected.scroll_region, got.scroll_region);
    }
    d.member("tabs", expected.tabs, got.tabs);
    if (!has(tolerances, Tolerance::TITLES)) {
        d.member("title", expected.title, got.title);
        d.member("title stack", expected.title_stack, got.title_stack);
    }
    d.member("colors", expected.colors, got.colors);
    if (!has(tolerances, Tolerance::CURSOR, Tolerance::STYLE)) {
        d.member("cursor style", expected.cursor_style, got.cursor_style);
    }
    d.member("cwd", expected.cwd, got.cwd);
    d.member("win32 input", expected.win32_input, got.win32_input);

    d.screen("Primary", 0, expected.primary, got.primary);
    if (expected.alternate && got.alternate) {
        d.screen("Alternate", 1, *expected.alternate, *got.alternate);
    } else if (expected.alternate.has_value() != got.alternate.has_value()) {
        d.lines.push_back("alternate screen: one is up, one is not");
    }
    if (expected.hidden_saved && got.hidden_saved) {
        d.cursor("hidden saved", 1, *expected.hidden_saved, *got.hidden_saved);
    }
    return std::move(d.lines);
}

}  // namespace brisel_vt::state
