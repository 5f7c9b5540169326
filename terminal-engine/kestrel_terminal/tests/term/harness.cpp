#include "harness.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>

namespace kestrel_terminal::test {

namespace {

void append_utf8(std::string& out, char32_t c) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(utf8proc_int32_t(c), buf);
    out.append(reinterpret_cast<const char*>(buf), std::size_t(std::max<utf8proc_ssize_t>(n, 0)));
}

}  // namespace

std::string row_text(const grid::Row& row) {
    std::string out;
    for (const auto& cell : row.cells()) {
        if (cell.flags.intersects(term::Flags::WIDE_CHAR_SPACER)) continue;
        append_utf8(out, cell.c == U'\t' ? U' ' : cell.c);
        for (char32_t z : cell.zerowidth()) append_utf8(out, z);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

Screen::Screen(std::size_t columns, std::size_t lines, term::Config config)
    : listener(std::make_shared<RecordingListener>()),
      term(std::move(config), columns, lines, listener) {}

Screen& Screen::feed(std::string_view bytes) {
    processor.advance(term, bytes);
    return *this;
}

std::vector<std::string> Screen::text() const {
    std::vector<std::string> out;
    for (Line l = 0; l < Line(term.screen_lines()); ++l) out.push_back(line(l));
    return out;
}

std::string Screen::replies() const {
    std::string out;
    for (const auto& e : listener->events) {
        if (auto* w = std::get_if<event::PtyWrite>(&e)) out += w->text;
    }
    return out;
}

std::vector<std::string> Screen::event_names() const {
    std::vector<std::string> out;
    for (const auto& e : listener->events) out.push_back(event::to_string(e));
    return out;
}

std::string dump(const term::Term& t) {
    std::string out;
    auto dump_grid = [&](const grid::Grid& g) {
        out += fmt::format("grid {}x{} history {} offset {}\n", g.columns(), g.screen_lines(),
                           g.history_size(), g.display_offset());
        for (Line l = g.topmost_line(); l <= g.bottommost_line(); ++l) {
            const auto& row = g[l];
            out += fmt::format("{:4} m{} |", l, row.marks.bits());
            for (const auto& cell : row.cells()) {
                out += fmt::format("{:x}/{}/{}/{:x}", uint32_t(cell.c),
                                   vetch::ansi::to_string(cell.fg), vetch::ansi::to_string(cell.bg),
                                   cell.flags.bits());
                for (char32_t z : cell.zerowidth()) out += fmt::format("+{:x}", uint32_t(z));
                if (auto* link = cell.hyperlink()) out += "@" + link->uri();
                out += ' ';
            }
            out += '\n';
        }
        const auto& c = g.cursor;
        out += fmt::format("cursor {},{} wrap {} saved {},{} origin {} set {}\n", c.point.line,
                           c.point.column, c.input_needs_wrap, g.saved_cursor.point.line,
                           g.saved_cursor.point.column, g.saved_cursor.origin,
                           vetch::ansi::name(g.saved_cursor.active_charset));
    };
    dump_grid(t.grid);
    dump_grid(t.inactive_grid);
    out += fmt::format("mode {:x} region {}..{} title {}\n", t.mode.bits(), t.scroll_region.start,
                       t.scroll_region.end, t.title.value_or("<none>"));
    return out;
}

std::vector<std::filesystem::path> corpus_files() {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    const fs::path here(BRISEL_TEST_DATA_DIR);
    for (auto dir : {here / "../../../vetch/tests/data", here / "../../../../bench/corpus"}) {
        // The data folder itself need not exist, so resolve ".." by text.
        dir = dir.lexically_normal();
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace kestrel_terminal::test
