// The snapshot stream, in its fixed order: the reset; titles, palette and
// working directory before any content; primary rows before the alternate
// screen is entered; tab stops after all rows (tab cells correct the column
// with CHA, so default stops during the rows do no harm); the preceding
// character before the scroll region, because DECSTBM homes the cursor;
// origin mode after DECSTBM; the cursor placement after that; the cursor's
// rendition and character sets after the placement, which may print; the
// modes, none of which moves the cursor; the OSC state and the open tail
// last.
#include "brisel_vt/serialize.hpp"

#include "base/hex.hpp"
#include "serialize_writer.hpp"

namespace brisel_vt::serialize {

using kestrel_terminal::term::TermMode;
using vetch::ansi::CharsetSlot;
using vetch::ansi::CursorShape;
using vetch::ansi::KeyboardModes;

namespace {

constexpr char32_t DEL = 0x7F;

std::vector<KeyboardModes> stack_of(const std::deque<KeyboardModes>& stack) {
    return {stack.begin(), stack.end()};
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

void write_titles(Writer& w, const Term& term) {
    bool set = false;
    auto title = [&](const std::optional<std::string>& t) {
        if (t) {
            w.raw("\x1b]2;");
            w.raw(*t);
            w.st();
            set = true;
        } else if (set) {
            // The replica would keep the title set before instead of none.
            w.approximate(ApproxKind::TitleStack, 0, 0, 0, false);
        }
    };
    for (const auto& entry : term.title_stack) {
        title(entry);
        w.raw("\x1b[22t");
    }
    title(term.title);
}

void write_palette(Writer& w, const Term& term) {
    w.raw("\x1b]104\x1b\\\x1b]104");
    for (unsigned i = 259; i <= 268; ++i) {
        w.byte(';');
        w.number(i);
    }
    w.st();
    w.raw("\x1b]110\x1b\\\x1b]111\x1b\\\x1b]112\x1b\\");
    for (size_t i = 0; i < term.colors.size(); ++i) {
        const auto& rgb = term.colors[i];
        if (!rgb) continue;
        if (i >= 256 && i <= 258) {
            w.raw(i == 256 ? "\x1b]10;" : i == 257 ? "\x1b]11;" : "\x1b]12;");
        } else {
            w.raw("\x1b]4;");
            w.number(i);
            w.byte(';');
        }
        w.raw("rgb:");
        const uint8_t channels[] = {rgb->r, rgb->g, rgb->b};
        for (int c = 0; c < 3; ++c) {
            if (c > 0) w.byte('/');
            const auto digits = base::hex_pair(channels[c]);
            w.raw({digits.data(), digits.size()});
        }
        w.st();
    }
}

void write_cwd(Writer& w, const std::string& body) {
    w.raw("\x1b]");
    if (starts_with(body, "9;")) {
        w.raw("9;");
    } else if (!starts_with(body, "1337;") && !starts_with(body, "633;")) {
        w.raw("7;");
    }
    w.raw(body);
    w.st();
}

void write_modes(Writer& w, TermMode mode) {
    auto on = [&](TermMode m) { return mode.contains(m); };
    w.private_mode(1, on(TermMode::APP_CURSOR));
    w.private_mode(7, on(TermMode::LINE_WRAP));
    w.private_mode(25, on(TermMode::SHOW_CURSOR));
    w.private_mode(1000, false);
    w.private_mode(1002, false);
    w.private_mode(1003, false);
    if (on(TermMode::MOUSE_REPORT_CLICK)) {
        w.private_mode(1000, true);
    } else if (on(TermMode::MOUSE_DRAG)) {
        w.private_mode(1002, true);
    } else if (on(TermMode::MOUSE_MOTION)) {
        w.private_mode(1003, true);
    }
    w.private_mode(1004, on(TermMode::FOCUS_IN_OUT));
    w.private_mode(1005, false);
    w.private_mode(1006, false);
    if (on(TermMode::UTF8_MOUSE)) {
        w.private_mode(1005, true);
    } else if (on(TermMode::SGR_MOUSE)) {
        w.private_mode(1006, true);
    }
    w.private_mode(1007, on(TermMode::ALTERNATE_SCROLL));
    w.private_mode(1042, on(TermMode::URGENCY_HINTS));
    w.private_mode(2004, on(TermMode::BRACKETED_PASTE));
    w.raw(on(TermMode::INSERT) ? "\x1b[4h" : "\x1b[4l");
    w.raw(on(TermMode::LINE_FEED_NEW_LINE) ? "\x1b[20h" : "\x1b[20l");
    w.raw(on(TermMode::APP_KEYPAD) ? "\x1b=" : "\x1b>");
    w.raw("\x1b[=");
    w.number((mode.bits() >> TermMode::KEYBOARD_SHIFT) & 0x1F);
    w.raw(";1u");
}

void write_cursor_style(Writer& w, const Term& term) {
    if (!term.cursor_style) {
        w.raw("\x1b[0 q");
        return;
    }
    unsigned base = 2;
    switch (term.cursor_style->shape) {
        case CursorShape::Block:
            base = 2;
            break;
        case CursorShape::Underline:
            base = 4;
            break;
        case CursorShape::Beam:
            base = 6;
            break;
        default:
            w.approximate(ApproxKind::Cursor, uint8_t(CursorDetail::CursorShape),
                          term.mode.contains(TermMode::ALT_SCREEN) ? ALTERNATE : PRIMARY, 0, false);
            break;
    }
    w.csi();
    w.number(term.cursor_style->blinking ? base - 1 : base);
    w.raw(" q");
}

std::vector<const Row*> screen_rows(const Grid& grid, size_t history) {
    std::vector<const Row*> rows;
    rows.reserve(history + grid.screen_lines());
    for (Line line = -Line(history); line < Line(grid.screen_lines()); ++line) {
        rows.push_back(&grid[line]);
    }
    return rows;
}

}  // namespace

Snapshot write_snapshot(const Term& term, const SnapshotExtras& extras, uint64_t scrollback_limit,
                        base::Bytes buffer) {
    const bool alt = term.mode.contains(TermMode::ALT_SCREEN);
    const Grid& primary = alt ? term.inactive_grid : term.grid;
    const Grid& alternate = alt ? term.grid : term.inactive_grid;
    const Grid& active = term.grid;
    const auto& primary_stack = alt ? term.inactive_keyboard_mode_stack : term.keyboard_mode_stack;
    const auto& alternate_stack =
        alt ? term.keyboard_mode_stack : term.inactive_keyboard_mode_stack;
    const size_t columns = term.columns();
    const size_t lines = term.screen_lines();
    const auto& preceding = extras.preceding;

    buffer.clear();
    const size_t history = size_t(std::min<uint64_t>(primary.history_size(), scrollback_limit));
    buffer.reserve((2 * columns + 16) * (history + lines) + 1024);
    Writer w(buffer, columns, preceding);

    w.raw(
        "\x1b"
        "c");
    write_titles(w, term);
    write_palette(w, term);
    if (extras.cwd) write_cwd(w, *extras.cwd);

    const auto primary_rows = screen_rows(primary, history);
    w.rows(primary_rows, PRIMARY, -Line(history));

    // How the replica's preceding character will be made.
    const auto& cursor = active.cursor;
    std::optional<char32_t> pending;
    const bool outside_region =
        term.mode.contains(TermMode::ORIGIN) && (cursor.point.line < term.scroll_region.start ||
                                                 cursor.point.line >= term.scroll_region.end);
    if (!outside_region) pending = pending_print(active, cursor, columns, preceding);
    std::optional<RepeatSource> source;
    if (!pending && preceding && *preceding != DEL) {
        source = repeat_source(active, *preceding, columns);
    }
    const bool print_in_excursion =
        !pending && !source && preceding && !active.saved_cursor.input_needs_wrap;

    if (alt) {
        // Entering the alternate screen makes the replica's primary saved
        // cursor a copy of its cursor, with the origin mode and shift state
        // in force then; those two are set for the entry and put back after.
        // The region is still the whole screen, so origin mode moves nothing.
        Cursor at_entry = primary.cursor;
        at_entry.origin = primary.saved_cursor.origin;
        at_entry.active_charset = primary.saved_cursor.active_charset;
        const bool shifted = at_entry.active_charset == CharsetSlot::G1;
        if (at_entry.origin) w.private_mode(6, true);
        w.place(primary, primary.cursor, PRIMARY, std::nullopt);
        w.cursor_pen(primary.cursor);
        w.keyboard_stack(stack_of(primary_stack));
        if (!(primary.saved_cursor == at_entry)) {
            w.approximate(ApproxKind::Cursor, uint8_t(CursorDetail::PrimarySaved), PRIMARY, 0,
                          false);
        }
        if (shifted) w.byte(0x0E);
        w.raw("\x1b[?1049h\x1b[0m\x1b[2J\x1b[H");
        if (shifted) w.byte(0x0F);
        if (at_entry.origin) w.private_mode(6, false);
        Pen plain;
        plain.hyperlink = w.pen().hyperlink;  // SGR 0 does not end a hyperlink
        w.restore(std::move(plain), w.charsets());
        w.ascii_charsets();
        const auto alt_rows = screen_rows(alternate, 0);
        w.rows(alt_rows, ALTERNATE, 0);
    } else if (alternate_stack.empty() && cursor_is_default(alternate.saved_cursor) &&
               !print_in_excursion) {
        if (!cursor_is_default(primary.saved_cursor)) {
            w.saved_cursor(primary, primary.saved_cursor, PRIMARY);
        }
    } else {
        // An excursion to the alternate screen for what only it holds.
        // Leaving gives the replica back its primary cursor untouched, with
        // its rendition and character sets.
        Pen pen = w.pen();
        auto charsets = w.charsets();
        w.raw("\x1b[?1049h");
        if (!cursor_is_default(alternate.saved_cursor)) {
            w.set_quiet(true);
            w.saved_cursor(alternate, alternate.saved_cursor, ALTERNATE);
            w.set_quiet(false);
        }
        w.keyboard_stack(stack_of(alternate_stack));
        if (print_in_excursion) w.print(*preceding);
        w.raw("\x1b[?1049l");
        w.restore(std::move(pen), charsets);
        // Entering the alternate screen replaced the primary saved cursor.
        w.saved_cursor(primary, primary.saved_cursor, PRIMARY);
    }

    w.raw("\x1b[3g");
    for (size_t column = 0; column < term.tabs.size(); ++column) {
        if (!term.tabs[column]) continue;
        w.cha(column);
        w.raw("\x1bH");
    }

    if (alt) {
        if (!cursor_is_default(alternate.saved_cursor)) {
            w.saved_cursor(alternate, alternate.saved_cursor, ALTERNATE);
        }
        w.keyboard_stack(stack_of(alternate_stack));
    } else {
        w.keyboard_stack(stack_of(primary_stack));
    }

    if (source) {
        const Cell& cell = active[source->line][source->column];
        w.cup(size_t(source->line), source->column);
        w.cell_pen(cell);
        if (source->way == RepeatSource::Way::LineDrawing) {
            w.charset(0, true);
            w.print(*preceding);
        } else {
            w.cell_text(cell);
        }
    } else if (preceding == DEL && !pending) {
        w.print(DEL);
    }

    size_t top = size_t(std::max<Line>(term.scroll_region.start, 0));
    size_t bottom = size_t(std::max<Line>(term.scroll_region.end, 0));
    if (top + 1 >= bottom) {
        if (bottom == lines) {
            bottom = top + 2;  // clamped back to the last line by the replica
        } else {
            w.approximate(ApproxKind::ScrollRegion, 0, 0, 0, false);
        }
    }
    w.csi();
    w.number(top + 1);
    w.byte(';');
    w.number(bottom);
    w.byte('r');

    const bool origin = term.mode.contains(TermMode::ORIGIN);
    w.private_mode(6, origin);
    w.place(active, cursor, alt ? ALTERNATE : PRIMARY,
            origin ? std::optional(term.scroll_region) : std::nullopt);
    w.cursor_pen(cursor);
    w.byte(term.active_charset == CharsetSlot::G1 ? 0x0E : 0x0F);
    write_modes(w, term.mode);
    write_cursor_style(w, term);
    w.private_mode(9001, extras.win32_input);
    w.raw(std::string_view(reinterpret_cast<const char*>(extras.osc_state.data()),
                           extras.osc_state.size()));
    if (w.last_char() != preceding) w.approximate(ApproxKind::Preceding, 0, 0, 0, false);
    if (extras.tail_overflowed || extras.request_open) {
        w.approximate(ApproxKind::Carry, 0, 0, 0, false);
    }
    w.raw(std::string_view(reinterpret_cast<const char*>(extras.tail.data()), extras.tail.size()));

    Snapshot snapshot;
    snapshot.approximations = w.take_approximations();
    snapshot.bytes = std::move(buffer);
    snapshot.fed = extras.fed;
    snapshot.history = history;
    snapshot.columns = uint16_t(columns);
    snapshot.lines = uint16_t(lines);
    return snapshot;
}

}  // namespace brisel_vt::serialize
