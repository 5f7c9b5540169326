// Primitives and renditions of the serialiser's writer.
#include <cassert>
#include <charconv>

#include "serialize_writer.hpp"

namespace brisel_vt::serialize {

namespace {

// One SGR is built here before it is appended: the longest possible one
// (every attribute and three RGB colours) is 85 bytes.
class SgrBuffer {
public:
    void add(std::string_view s) {
        assert(len_ + s.size() <= buf_.size());
        for (char c : s) buf_[len_++] = c;
    }
    void add(unsigned n) {
        auto [end, ec] = std::to_chars(buf_.data() + len_, buf_.data() + buf_.size(), n);
        assert(ec == std::errc());
        (void)ec;
        len_ = size_t(end - buf_.data());
    }
    // ";" then the colour: base + i for the eight ANSI colours, bright + i
    // for the bright ones, base + 9 (default) for the special named ones,
    // extended;5;n and extended;2;r;g;b.
    void color(Color color, unsigned base, unsigned bright, unsigned extended) {
        add(";");
        switch (color.kind()) {
            case Color::Kind::Named: {
                auto i = unsigned(color.named());
                add(i < 8 ? base + i : i < 16 ? bright + i - 8 : base + 9);
                break;
            }
            case Color::Kind::Indexed:
                add(extended);
                add(";5;");
                add(unsigned(color.index()));
                break;
            case Color::Kind::Spec: {
                auto rgb = color.spec();
                add(extended);
                add(";2;");
                add(unsigned(rgb.r));
                add(";");
                add(unsigned(rgb.g));
                add(";");
                add(unsigned(rgb.b));
                break;
            }
        }
    }
    std::string_view view() const { return {buf_.data(), len_}; }

private:
    std::array<char, 96> buf_;  // filled as built; never read past len_
    size_t len_ = 0;
};

struct FlagParam {
    Flags flag;
    std::string_view param;
};
constexpr FlagParam SGR_FLAGS[] = {
    {Flags::BOLD, ";1"},
    {Flags::DIM, ";2"},
    {Flags::ITALIC, ";3"},
    {Flags::UNDERLINE, ";4"},
    {Flags::DOUBLE_UNDERLINE, ";4:2"},
    {Flags::UNDERCURL, ";4:3"},
    {Flags::DOTTED_UNDERLINE, ";4:4"},
    {Flags::DASHED_UNDERLINE, ";4:5"},
    {Flags::INVERSE, ";7"},
    {Flags::HIDDEN, ";8"},
    {Flags::STRIKEOUT, ";9"},
};

const Hyperlink* hyperlink_of(const Cell& cell) {
    return cell.extra ? (cell.extra->hyperlink ? &*cell.extra->hyperlink : nullptr) : nullptr;
}
std::optional<Color> underline_of(const Cell& cell) {
    return cell.extra ? cell.extra->underline_color : std::nullopt;
}

bool same_link(const Hyperlink* a, const Hyperlink* b) {
    return a == b || (a && b && *a == *b);
}

const Hyperlink* link_ptr(const std::optional<Hyperlink>& link) {
    return link ? &*link : nullptr;
}

}  // namespace

Pen Pen::of(const Cell& cell) {
    Pen pen;
    if (const Hyperlink* link = hyperlink_of(cell)) pen.hyperlink = *link;
    pen.underline_color = underline_of(cell);
    pen.flags = cell.flags & PEN_MASK;
    pen.fg = cell.fg;
    pen.bg = cell.bg;
    return pen;
}

bool same_pen(const Cell& a, const Cell& b) {
    return a.fg == b.fg && a.bg == b.bg && (a.flags & PEN_MASK) == (b.flags & PEN_MASK) &&
           underline_of(a) == underline_of(b) && same_link(hyperlink_of(a), hyperlink_of(b));
}

void Writer::number(uint64_t n) {
    char buf[20];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    (void)ec;
    raw(std::string_view(buf, size_t(end - buf)));
}

void Writer::cha(size_t column) {
    csi();
    number(column + 1);
    byte('G');
}

void Writer::cup(size_t line, size_t column) {
    csi();
    number(line + 1);
    byte(';');
    number(column + 1);
    byte('H');
}

void Writer::private_mode(unsigned mode, bool on) {
    raw("\x1b[?");
    number(mode);
    byte(on ? 'h' : 'l');
}

void Writer::charset(size_t slot, bool line_drawing) {
    assert(slot < 4);
    if (charsets_[slot] == line_drawing) return;
    byte(0x1b);
    byte("()*+"[slot]);
    byte(line_drawing ? '0' : 'B');
    charsets_[slot] = line_drawing;
}

void Writer::ascii_charsets() {
    for (size_t slot = 0; slot < 4; ++slot) charset(slot, false);
}

void Writer::keyboard_stack(std::span<const vetch::ansi::KeyboardModes> entries) {
    for (auto entry : entries) {
        raw("\x1b[>");
        number(entry.bits());
        byte('u');
    }
}

void Writer::print(char32_t c) {
    last_char_ = c;
    if (c < 0x80) {
        byte(uint8_t(c));
    } else if (c < 0x800) {
        byte(uint8_t(0xC0 | (c >> 6)));
        byte(uint8_t(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        byte(uint8_t(0xE0 | (c >> 12)));
        byte(uint8_t(0x80 | ((c >> 6) & 0x3F)));
        byte(uint8_t(0x80 | (c & 0x3F)));
    } else {
        byte(uint8_t(0xF0 | (c >> 18)));
        byte(uint8_t(0x80 | ((c >> 12) & 0x3F)));
        byte(uint8_t(0x80 | ((c >> 6) & 0x3F)));
        byte(uint8_t(0x80 | (c & 0x3F)));
    }
}

void Writer::sgr(const Pen& pen) {
    SgrBuffer b;
    b.add("\x1b[0");
    for (const auto& f : SGR_FLAGS) {
        if (pen.flags.contains(f.flag)) b.add(f.param);
    }
    if (pen.fg != Color(NamedColor::Foreground)) b.color(pen.fg, 30, 90, 38);
    if (pen.bg != Color(NamedColor::Background)) b.color(pen.bg, 40, 100, 48);
    if (pen.underline_color) {
        Color ul = *pen.underline_color;
        if (ul.is_named() && unsigned(ul.named()) < 16) ul = Color::indexed(uint8_t(ul.named()));
        if (!ul.is_named()) b.color(ul, 58, 58, 58);
    }
    b.add("m");
    raw(b.view());
}

void Writer::set_pen(const Pen& pen) {
    if (!(pen_.fg == pen.fg && pen_.bg == pen.bg && pen_.flags == pen.flags &&
          pen_.underline_color == pen.underline_color)) {
        sgr(pen);
    }
    if (!same_link(link_ptr(pen_.hyperlink), link_ptr(pen.hyperlink))) {
        raw("\x1b]8;");
        if (pen.hyperlink) {
            raw("id=");
            raw(pen.hyperlink->id());
            byte(';');
            raw(pen.hyperlink->uri());
        } else {
            byte(';');
        }
        st();
    }
    pen_ = pen;
}

void Writer::cell_pen(const Cell& cell) {
    if (pen_.fg == cell.fg && pen_.bg == cell.bg && pen_.flags == (cell.flags & PEN_MASK) &&
        pen_.underline_color == underline_of(cell) &&
        same_link(link_ptr(pen_.hyperlink), hyperlink_of(cell))) {
        return;
    }
    set_pen(Pen::of(cell));
}

void Writer::cursor_pen(const Cursor& cursor) {
    for (size_t slot = 0; slot < 4; ++slot) {
        charset(slot, cursor.charsets.slots[slot] ==
                          vetch::ansi::StandardCharset::SpecialCharacterAndLineDrawing);
    }
    cell_pen(cursor.template_cell);
}

void Writer::reset_background() {
    if (pen_.bg == Color(NamedColor::Background)) return;
    Pen plain;
    sgr(plain);
    plain.hyperlink = std::move(pen_.hyperlink);
    pen_ = std::move(plain);
}

void Writer::cell_text(const Cell& cell) {
    print(cell.c);
    for (char32_t z : cell.zerowidth()) print(z);
}

void Writer::approximate(ApproxKind kind, uint8_t detail, uint8_t screen, Line line, bool once) {
    Approximation a{uint8_t(kind), detail, screen, line};
    if (once) {
        for (const auto& have : approximations_) {
            if (have == a) return;
        }
    }
    approximations_.push_back(a);
}

}  // namespace brisel_vt::serialize
