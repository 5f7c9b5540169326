#include "brisel_vt/journal.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace brisel_vt::journal {

using kestrel_terminal::term::Cell;
using kestrel_terminal::term::cell::Flags;
using vetch::ansi::NamedColor;

namespace {

// Attributes a journal line keeps.
constexpr Flags STYLE_MASK{0x7b8f};
// A trailing space is kept when any of these would make it visible.
constexpr Flags VISIBLE_BLANK{0x7809};
constexpr Flags SPACERS = Flags::WIDE_CHAR_SPACER | Flags::LEADING_WIDE_CHAR_SPACER;

struct Style {
    Color fg = NamedColor::Foreground;
    Color bg = NamedColor::Background;
    Flags flags;
    friend bool operator==(const Style&, const Style&) = default;

    static Style of(const Cell& cell) { return {cell.fg, cell.bg, cell.flags & STYLE_MASK}; }
};

bool blank_for_journal(const Cell& cell) {
    return (cell.c == U' ' || cell.flags.contains(Flags::WIDE_CHAR_SPACER)) &&
           cell.bg == Color(NamedColor::Background) && !cell.flags.intersects(VISIBLE_BLANK);
}

void write_style(std::string& out, const Style& style) {
    if (style == Style{}) {
        out += "\x1b[0m";
        return;
    }
    out += "\x1b[0";
    const Flags f = style.flags;
    if (f.contains(Flags::BOLD)) out += ";1";
    if (f.contains(Flags::DIM)) out += ";2";
    if (f.contains(Flags::ITALIC)) out += ";3";
    if (f.intersects(Flags::ALL_UNDERLINES)) out += ";4";
    if (f.contains(Flags::INVERSE)) out += ";7";
    if (f.contains(Flags::HIDDEN)) out += ";8";
    if (f.contains(Flags::STRIKEOUT)) out += ";9";
    color_params(out, style.fg, 30, 90, 38);
    color_params(out, style.bg, 40, 100, 48);
    out += 'm';
}

}  // namespace

void color_params(std::string& out, Color color, int base, int bright, int extended) {
    switch (color.kind()) {
        case Color::Kind::Named: {
            auto i = int(color.named());
            if (i < 8) {
                fmt::format_to(std::back_inserter(out), ";{}", base + i);
            } else if (i < 16) {
                fmt::format_to(std::back_inserter(out), ";{}", bright + i - 8);
            }
            break;
        }
        case Color::Kind::Indexed:
            fmt::format_to(std::back_inserter(out), ";{};5;{}", extended, color.index());
            break;
        case Color::Kind::Spec: {
            auto rgb = color.spec();
            fmt::format_to(std::back_inserter(out), ";{};2;{};{};{}", extended, rgb.r, rgb.g,
                           rgb.b);
            break;
        }
    }
}

std::string line(const Row& row) {
    auto cells = row.cells();
    size_t end = cells.size();
    while (end > 0 && blank_for_journal(cells[end - 1])) --end;
    std::string out;
    out.reserve(end + 8);
    Style current;
    for (size_t i = 0; i < end; ++i) {
        const Cell& cell = cells[i];
        if (cell.flags.intersects(SPACERS)) continue;
        Style style = Style::of(cell);
        if (style != current) {
            write_style(out, style);
            current = style;
        }
        base::utf8::append(out, cell.c == U'\t' ? U' ' : cell.c);
        for (char32_t z : cell.zerowidth()) base::utf8::append(out, z);
    }
    if (current != Style{}) out += "\x1b[0m";
    return out;
}

std::string plain(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
        size_t esc = line.find('\x1b', i);
        if (esc == std::string_view::npos) {
            out.append(line.substr(i));
            break;
        }
        out.append(line.substr(i, esc - i));
        size_t m = line.find('m', esc + 1);
        if (m == std::string_view::npos) break;
        i = m + 1;
    }
    return out;
}

}  // namespace brisel_vt::journal
