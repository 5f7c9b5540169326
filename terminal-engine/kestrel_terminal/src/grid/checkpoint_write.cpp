// Writing grid checkpoints: compact JSON, members in their fixed order,
// defaults left out, straight into the sink through a small buffer.
#include <fmt/format.h>
#include <utf8proc.h>

#include "kestrel_terminal/checkpoint.hpp"

namespace kestrel_terminal::term {

using cell::Cell;
using cell::Color;
using grid::Cursor;
using grid::Row;
using vetch::ansi::Rgb;
using vetch::ansi::StandardCharset;

namespace {

constexpr size_t FLUSH_AT = 16 * 1024;

void put_utf8(std::string& out, char32_t c) {
    // Cells only ever hold scalar values; anything else would make the text
    // unreadable, so it goes out as the replacement character.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    utf8proc_uint8_t bytes[4];
    auto n = utf8proc_encode_char(utf8proc_int32_t(c), bytes);
    out.append(reinterpret_cast<const char*>(bytes), size_t(n));
}

void put_escaped(std::string& out, char32_t c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case 0x08:
            out += "\\b";
            return;
        case 0x09:
            out += "\\t";
            return;
        case 0x0A:
            out += "\\n";
            return;
        case 0x0C:
            out += "\\f";
            return;
        case 0x0D:
            out += "\\r";
            return;
        default:
            break;
    }
    if (c < 0x20) {
        out += fmt::format("\\u{:04x}", uint32_t(c));
    } else {
        put_utf8(out, c);
    }
}

void put_char_string(std::string& out, char32_t c) {
    out += '"';
    put_escaped(out, c);
    out += '"';
}

void put_plain_color(std::string& out, Color color) {
    switch (color.kind()) {
        case Color::Kind::Named:
            out += '"';
            out += vetch::ansi::name(color.named());
            out += '"';
            break;
        case Color::Kind::Spec: {
            Rgb rgb = color.spec();
            out += fmt::format("\"#{:02x}{:02x}{:02x}\"", rgb.r, rgb.g, rgb.b);
            break;
        }
        case Color::Kind::Indexed:
            out += fmt::format("{}", color.index());
            break;
    }
}

void put_tagged_color(std::string& out, Color color) {
    switch (color.kind()) {
        case Color::Kind::Named:
            out += "{\"Named\":\"";
            out += vetch::ansi::name(color.named());
            out += "\"}";
            break;
        case Color::Kind::Spec:
            out += "{\"Spec\":";
            write_rgb(out, color.spec());
            out += '}';
            break;
        case Color::Kind::Indexed:
            out += fmt::format("{{\"Indexed\":{}}}", color.index());
            break;
    }
}

// Opens members of one object, putting the separators in.
class Members {
public:
    explicit Members(std::string& out) : out_(out) { out_ += '{'; }
    std::string& next(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
        return out_;
    }
    void close() { out_ += '}'; }

private:
    std::string& out_;
    bool first_ = true;
};

void put_extra(std::string& out, const cell::CellExtra& extra) {
    Members m(out);
    if (!extra.zerowidth.empty()) {
        std::string& o = m.next("zerowidth");
        o += '[';
        for (size_t i = 0; i < extra.zerowidth.size(); ++i) {
            if (i) o += ',';
            put_char_string(o, extra.zerowidth[i]);
        }
        o += ']';
    }
    if (extra.underline_color) put_tagged_color(m.next("underline_color"), *extra.underline_color);
    if (extra.hyperlink) {
        std::string& o = m.next("hyperlink");
        if (auto index = cell::link_table::intern(*extra.hyperlink)) {
            o += fmt::format("{}", *index);
        } else {
            o += "{\"inner\":{\"id\":";
            write_json_string(o, extra.hyperlink->id());
            o += ",\"uri\":";
            write_json_string(o, extra.hyperlink->uri());
            o += "}}";
        }
    }
    m.close();
}

void put_cell(std::string& out, const Cell& cell) {
    if (cell.is_default()) {
        out += "{}";
        return;
    }
    Members m(out);
    if (cell.c != U' ') put_char_string(m.next("c"), cell.c);
    if (!cell::is_default_fg(cell.fg)) put_plain_color(m.next("fg"), cell.fg);
    if (!cell::is_default_bg(cell.bg)) put_plain_color(m.next("bg"), cell.bg);
    if (!cell.flags.is_empty()) write_json_string(m.next("flags"), cell.flags.text());
    if (cell.extra) put_extra(m.next("extra"), *cell.extra);
    m.close();
}

class Writer {
public:
    explicit Writer(base::ByteSink& sink) : sink_(sink) { buf_.reserve(FLUSH_AT + 4096); }

    std::string& out() { return buf_; }
    // Sends the buffer on once it is large; a failed sink stops the writing.
    bool maybe_flush() { return buf_.size() < FLUSH_AT || flush(); }
    bool flush() {
        if (!status_) return false;
        while (!buf_.empty()) {
            status_ = sink_.write_all(base::as_bytes(buf_));
            if (status_ || status_.error().kind() != base::ErrorKind::Interrupted) break;
        }
        buf_.clear();
        return bool(status_);
    }
    base::Status status() const { return status_; }

private:
    base::ByteSink& sink_;
    std::string buf_;
    base::Status status_;
};

struct GridView {
    const std::vector<Row>& rows;
    uint64_t zero, visible_lines, len, columns, lines, display_offset, max_scroll_limit;
};

GridView view_of(const grid::Grid& g) {
    const grid::Storage& raw = g.raw();
    return {raw.raw(),   raw.zero(),       raw.visible_lines(), raw.len(),
            g.columns(), g.screen_lines(), g.display_offset(),  g.max_scroll_limit()};
}

GridView view_of(const GridRecord& r) {
    return {r.raw.inner, r.raw.zero, r.raw.visible_lines, r.raw.len,
            r.columns,   r.lines,    r.display_offset,    r.max_scroll_limit};
}

bool put_grid(Writer& w, const GridView& g) {
    w.out() += "{\"raw\":{\"inner\":[";
    for (size_t i = 0; i < g.rows.size(); ++i) {
        const Row& row = g.rows[i];
        std::string& o = w.out();
        if (i) o += ',';
        o += "{\"inner\":[";
        for (size_t k = 0; k < row.len(); ++k) {
            if (k) o += ',';
            put_cell(o, row[k]);
            if (!w.maybe_flush()) return false;
        }
        o += fmt::format("],\"occ\":{}", row.occ());
        if (!row.marks.is_empty()) o += fmt::format(",\"marks\":{}", row.marks.bits());
        o += '}';
    }
    w.out() += fmt::format(
        "],\"zero\":{},\"visible_lines\":{},\"len\":{}}},\"columns\":{},\"lines\":{},"
        "\"display_offset\":{},\"max_scroll_limit\":{}}}",
        g.zero, g.visible_lines, g.len, g.columns, g.lines, g.display_offset, g.max_scroll_limit);
    return w.maybe_flush();
}

void put_cursor(std::string& out, const Cursor& cursor) {
    out += fmt::format("{{\"point\":{{\"line\":{},\"column\":{}}},\"template\":", cursor.point.line,
                       cursor.point.column);
    put_cell(out, cursor.template_cell);
    out += ",\"charsets\":[";
    for (size_t i = 0; i < cursor.charsets.slots.size(); ++i) {
        if (i) out += ',';
        out += '"';
        out += vetch::ansi::name(cursor.charsets.slots[i]);
        out += '"';
    }
    out += fmt::format("],\"input_needs_wrap\":{}", cursor.input_needs_wrap);
    // What a save keeps beside the cursor, written only when it is not at
    // rest: the bytes of every other cursor stay as they always were, and
    // older readers skip members they do not know.
    if (cursor.origin) out += ",\"origin\":true";
    if (cursor.active_charset != vetch::ansi::CharsetSlot::G0) {
        out += ",\"active_charset\":\"";
        out += vetch::ansi::name(cursor.active_charset);
        out += '"';
    }
    out += '}';
}

base::Status write_all(base::ByteSink& sink, const GridView& active, const GridView& inactive,
                       const Cursor* const (&cursors)[4], bool alternate) {
    static constexpr std::string_view CURSOR_NAMES[4] = {"active_cursor", "active_saved",
                                                         "inactive_cursor", "inactive_saved"};
    Writer w(sink);
    w.out() += "{\"active\":";
    if (!put_grid(w, active)) return w.status();
    w.out() += ",\"inactive\":";
    if (!put_grid(w, inactive)) return w.status();
    for (size_t i = 0; i < 4; ++i) {
        w.out() += fmt::format(",\"{}\":", CURSOR_NAMES[i]);
        put_cursor(w.out(), *cursors[i]);
    }
    w.out() += fmt::format(",\"alternate\":{}}}", alternate);
    w.flush();
    return w.status();
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // Multi-byte sequences pass through unchanged.
        if (c >= 0x80) {
            out += ch;
        } else {
            put_escaped(out, c);
        }
    }
    out += '"';
}

void write_rgb(std::string& out, Rgb rgb) {
    out += fmt::format("{{\"r\":{},\"g\":{},\"b\":{}}}", rgb.r, rgb.g, rgb.b);
}

GridRecord GridRecord::capture(const grid::Grid& grid) {
    const grid::Storage& raw = grid.raw();
    return {{raw.raw(), raw.zero(), raw.visible_lines(), raw.len()},
            grid.columns(),
            grid.screen_lines(),
            grid.display_offset(),
            grid.max_scroll_limit()};
}

GridCheckpoint GridCheckpoint::capture(const grid::Grid& active, const grid::Grid& inactive,
                                       bool alternate) {
    return {GridRecord::capture(active),
            GridRecord::capture(inactive),
            active.cursor,
            active.saved_cursor,
            inactive.cursor,
            inactive.saved_cursor,
            alternate};
}

base::Status write_grid_checkpoint(const grid::Grid& active, const grid::Grid& inactive,
                                   bool alternate, base::ByteSink& sink) {
    const Cursor* const cursors[4] = {&active.cursor, &active.saved_cursor, &inactive.cursor,
                                      &inactive.saved_cursor};
    return write_all(sink, view_of(active), view_of(inactive), cursors, alternate);
}

base::Status write_grid_checkpoint(const GridCheckpoint& checkpoint, base::ByteSink& sink) {
    const Cursor* const cursors[4] = {&checkpoint.active_cursor, &checkpoint.active_saved,
                                      &checkpoint.inactive_cursor, &checkpoint.inactive_saved};
    return write_all(sink, view_of(checkpoint.active), view_of(checkpoint.inactive), cursors,
                     checkpoint.alternate);
}

}  // namespace kestrel_terminal::term
