// Regular-expression search: each wrapped line is read into one UTF-8 text
// with the cell of every byte noted, and matched with RE2.
#include "kestrel_terminal/term/search.hpp"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <vector>

namespace kestrel_terminal::term::search {

using cell::Flags;

namespace {

// Case matters once the pattern holds an upper-case letter of any script.
bool has_upper(std::string_view pattern) {
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(pattern.data());
    auto len = utf8proc_ssize_t(pattern.size());
    while (len > 0) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, len, &c);
        if (n <= 0) return false;  // RE2 refuses the pattern anyway
        if (utf8proc_category(c) == UTF8PROC_CATEGORY_LU) return true;
        p += n;
        len -= n;
    }
    return false;
}

// How deeply groups and classes nest; escaped characters do not count.
std::size_t nesting(std::string_view pattern) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '\\') {
            ++i;
        } else if (in_class) {
            if (c == ']') {
                in_class = false;
                --depth;
            }
        } else if (c == '[' || c == '(') {
            deepest = std::max(deepest, ++depth);
            if (c == '[') {
                in_class = true;
                // A "]" right after "[" or "[^" is a member, not the end.
                if (i + 1 < pattern.size() && pattern[i + 1] == '^') ++i;
                if (i + 1 < pattern.size() && pattern[i + 1] == ']') ++i;
            }
        } else if (c == ')' && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

void append_utf8(std::string& out, char32_t c) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(utf8proc_int32_t(c), buf);
    if (n <= 0) {
        out += '?';
        return;
    }
    out.append(reinterpret_cast<const char*>(buf), std::size_t(n));
}

bool wraps(const grid::Grid& g, Line line) {
    return g[line].wraps();
}

// One wrapped line as text. The cell each byte came from is noted only
// once the line is known to match: most lines a search reads do not.
struct LogicalLine {
    Line first = 0;
    Line last = 0;
    std::string text;
    bool mapped = false;
    std::vector<Point> cell_of_byte;
    // Reused for each row read.
    std::vector<grid::row::TextCell> cells;
};

void read_text(const grid::Grid& g, LogicalLine& out, bool map) {
    out.text.clear();
    out.cell_of_byte.clear();
    out.mapped = map;
    for (Line l = out.first; l <= out.last; ++l) {
        const auto& row = g[l];
        // Packed history rows are read as they are kept, never unpacked.
        const size_t blank_from = row.read_text(out.cells);
        for (const auto& cell : out.cells) {
            if (cell.c < 0x80) {
                out.text += char(cell.c);
            } else {
                append_utf8(out.text, cell.c);
            }
            if (cell.extra) {
                for (char32_t z : cell.extra->zerowidth) append_utf8(out.text, z);
            }
            if (map) out.cell_of_byte.resize(out.text.size(), Point{l, Column(cell.column)});
        }
        for (size_t col = blank_from; col < row.len(); ++col) {
            out.text += ' ';
            if (map) out.cell_of_byte.push_back(Point{l, Column(col)});
        }
    }
}

void read_line(const grid::Grid& g, Line line, LogicalLine& out) {
    out.first = line;
    while (out.first > g.topmost_line() && wraps(g, out.first - 1)) --out.first;
    out.last = line;
    while (out.last < g.bottommost_line() && wraps(g, out.last)) ++out.last;
    read_text(g, out, false);
}

// Every non-empty match of the line, in order.
std::vector<Match> matches_in(const re2::RE2& regex, const grid::Grid& g, LogicalLine& line) {
    std::vector<Match> out;
    const std::string& s = line.text;
    re2::StringPiece text(s);
    re2::StringPiece m;
    std::size_t pos = 0;
    while (pos <= s.size() && regex.Match(text, pos, s.size(), re2::RE2::UNANCHORED, &m, 1)) {
        auto begin = std::size_t(m.data() - s.data());
        if (m.empty()) {
            // Step over one whole character.
            pos = begin + 1;
            while (pos < s.size() && (static_cast<uint8_t>(s[pos]) & 0xC0) == 0x80) ++pos;
            continue;
        }
        std::size_t end = begin + m.size();
        if (!line.mapped) {
            // The same text again, now with the cell of every byte.
            read_text(g, line, true);
            text = re2::StringPiece(s);
        }
        out.push_back({line.cell_of_byte[begin], line.cell_of_byte[end - 1]});
        pos = end;
    }
    return out;
}

}  // namespace

base::Result<RegexSearch> RegexSearch::create(std::string_view pattern) {
    if (nesting(pattern) > REGEX_NEST_LIMIT) {
        return base::fail(base::Error::invalid_data("pattern nests more deeply than allowed"));
    }
    bool sensitive = has_upper(pattern);
    re2::RE2::Options options;
    options.set_case_sensitive(sensitive);
    options.set_max_mem(int64_t(REGEX_SIZE_LIMIT));
    options.set_log_errors(false);
    auto regex =
        std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!regex->ok()) return base::fail(base::Error::invalid_data(regex->error()));
    return RegexSearch(std::move(regex), sensitive);
}

std::optional<Match> RegexSearch::search_next(const grid::Grid& g, Point origin,
                                              Direction direction) const {
    origin.line = std::clamp(origin.line, g.topmost_line(), g.bottommost_line());
    const bool right = direction == Direction::Right;
    LogicalLine first_line;
    read_line(g, origin.line, first_line);
    auto found = matches_in(*regex_, g, first_line);

    // The origin's own line first, on the near side of the origin.
    if (right) {
        for (const auto& m : found) {
            if (m.start > origin) return m;
        }
    } else {
        for (auto it = found.rbegin(); it != found.rend(); ++it) {
            if (it->start < origin) return *it;
        }
    }

    // Then every other line in order, wrapping at the grid's ends.
    const Line top = g.topmost_line();
    const Line bottom = g.bottommost_line();
    Line line = right ? first_line.last : first_line.first;
    LogicalLine logical;
    for (;;) {
        if (right) {
            line = line >= bottom ? top : line + 1;
        } else {
            line = line <= top ? bottom : line - 1;
        }
        read_line(g, line, logical);
        if (logical.first == first_line.first) break;
        auto ms = matches_in(*regex_, g, logical);
        if (!ms.empty()) return right ? ms.front() : ms.back();
        line = right ? logical.last : logical.first;
    }

    // Last, the far side of the origin's own line.
    if (right) {
        for (const auto& m : found) {
            if (m.start <= origin) return m;
        }
    } else {
        for (auto it = found.rbegin(); it != found.rend(); ++it) {
            if (it->start >= origin) return *it;
        }
    }
    return std::nullopt;
}

}  // namespace kestrel_terminal::term::search
