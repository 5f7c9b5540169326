// Modes, reports, the cursor style and the keyboard protocol.
//
// Every answer to the program goes to the listener as a `PtyWrite` event.
#include <fmt/format.h>

#include "kestrel_terminal/term.hpp"
#include "term/log.hpp"

namespace kestrel_terminal::term {

using vetch::ansi::KeyboardModeApply;
using vetch::ansi::KeyboardModes;
using vetch::ansi::Mode;
using vetch::ansi::ModeName;
using vetch::ansi::PrivateMode;
using vetch::ansi::PrivateModeName;

namespace {

// The mode bit a named private mode sets, where it is one plain bit.
std::optional<TermMode> private_mode_bit(PrivateModeName name) {
    switch (name) {
        case PrivateModeName::CursorKeys:
            return TermMode::APP_CURSOR;
        case PrivateModeName::Origin:
            return TermMode::ORIGIN;
        case PrivateModeName::LineWrap:
            return TermMode::LINE_WRAP;
        case PrivateModeName::ShowCursor:
            return TermMode::SHOW_CURSOR;
        case PrivateModeName::ReportMouseClicks:
            return TermMode::MOUSE_REPORT_CLICK;
        case PrivateModeName::ReportCellMouseMotion:
            return TermMode::MOUSE_DRAG;
        case PrivateModeName::ReportAllMouseMotion:
            return TermMode::MOUSE_MOTION;
        case PrivateModeName::ReportFocusInOut:
            return TermMode::FOCUS_IN_OUT;
        case PrivateModeName::Utf8Mouse:
            return TermMode::UTF8_MOUSE;
        case PrivateModeName::SgrMouse:
            return TermMode::SGR_MOUSE;
        case PrivateModeName::AlternateScroll:
            return TermMode::ALTERNATE_SCROLL;
        case PrivateModeName::UrgencyHints:
            return TermMode::URGENCY_HINTS;
        case PrivateModeName::SwapScreenAndSetRestoreCursor:
            return TermMode::ALT_SCREEN;
        case PrivateModeName::BracketedPaste:
            return TermMode::BRACKETED_PASTE;
        case PrivateModeName::ColumnMode:
        case PrivateModeName::BlinkingCursor:
        case PrivateModeName::SyncUpdate:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<TermMode> mode_bit(ModeName name) {
    switch (name) {
        case ModeName::Insert:
            return TermMode::INSERT;
        case ModeName::LineFeedNewLine:
            return TermMode::LINE_FEED_NEW_LINE;
    }
    return std::nullopt;
}

}  // namespace

// ----------------------------------------------------------------- modes

void Term::set_mode(Mode m) {
    TERM_TRACE("Setting public mode: {}", vetch::ansi::to_string(m));
    if (!m.name()) {
        TERM_DEBUG("Ignoring unknown mode {} in set_mode", m.raw());
        return;
    }
    mode.insert(*mode_bit(*m.name()));
}

void Term::unset_mode(Mode m) {
    TERM_TRACE("Setting public mode: {}", vetch::ansi::to_string(m));
    if (!m.name()) {
        TERM_DEBUG("Ignoring unknown mode {} in unset_mode", m.raw());
        return;
    }
    mode.remove(*mode_bit(*m.name()));
    // Leaving insert mode: the renderer stops repainting everything.
    if (*m.name() == ModeName::Insert) damage_state.mark_fully_damaged();
}

void Term::set_blinking(bool blinking) {
    auto style = effective_cursor_style();
    style.blinking = blinking;
    cursor_style = style;
    send(event::CursorBlinkingChange{});
}

void Term::set_private_mode(PrivateMode m) {
    TERM_TRACE("Setting private mode: {}", vetch::ansi::to_string(m));
    if (!m.name()) {
        TERM_DEBUG("Ignoring unknown mode {} in set_private_mode", m.raw());
        return;
    }
    switch (*m.name()) {
        case PrivateModeName::ColumnMode:
            set_scrolling_region(1, std::nullopt);
            grid.reset_region();
            damage_state.mark_fully_damaged();
            return;
        case PrivateModeName::Origin:
            mode.insert(TermMode::ORIGIN);
            go_to(0, 0);
            return;
        case PrivateModeName::BlinkingCursor:
            set_blinking(true);
            return;
        case PrivateModeName::ReportMouseClicks:
        case PrivateModeName::ReportCellMouseMotion:
        case PrivateModeName::ReportAllMouseMotion:
            // One mouse mode at a time.
            mode.remove(TermMode::MOUSE_MODE);
            mode.insert(*private_mode_bit(*m.name()));
            send(event::MouseCursorDirty{});
            return;
        case PrivateModeName::Utf8Mouse:
            mode.remove(TermMode::SGR_MOUSE);
            mode.insert(TermMode::UTF8_MOUSE);
            return;
        case PrivateModeName::SgrMouse:
            mode.remove(TermMode::UTF8_MOUSE);
            mode.insert(TermMode::SGR_MOUSE);
            return;
        case PrivateModeName::SwapScreenAndSetRestoreCursor:
            if (!mode.contains(TermMode::ALT_SCREEN)) swap_screens();
            return;
        case PrivateModeName::SyncUpdate:
            return;  // the dispatcher's business
        default:
            mode.insert(*private_mode_bit(*m.name()));
            return;
    }
}

void Term::unset_private_mode(PrivateMode m) {
    TERM_TRACE("Unsetting private mode: {}", vetch::ansi::to_string(m));
    if (!m.name()) {
        TERM_DEBUG("Ignoring unknown mode {} in unset_private_mode", m.raw());
        return;
    }
    switch (*m.name()) {
        case PrivateModeName::ColumnMode:
            set_scrolling_region(1, std::nullopt);
            grid.reset_region();
            damage_state.mark_fully_damaged();
            return;
        case PrivateModeName::BlinkingCursor:
            set_blinking(false);
            return;
        case PrivateModeName::ReportMouseClicks:
        case PrivateModeName::ReportCellMouseMotion:
        case PrivateModeName::ReportAllMouseMotion:
            mode.remove(*private_mode_bit(*m.name()));
            send(event::MouseCursorDirty{});
            return;
        case PrivateModeName::SwapScreenAndSetRestoreCursor:
            if (mode.contains(TermMode::ALT_SCREEN)) swap_screens();
            return;
        case PrivateModeName::SyncUpdate:
            return;
        default:
            mode.remove(*private_mode_bit(*m.name()));
            return;
    }
}

void Term::set_keypad_application_mode() {
    TERM_TRACE("Setting keypad application mode");
    mode.insert(TermMode::APP_KEYPAD);
}

void Term::unset_keypad_application_mode() {
    TERM_TRACE("Unsetting keypad application mode");
    mode.remove(TermMode::APP_KEYPAD);
}

// --------------------------------------------------------------- reports

// 0 unknown, 1 set, 2 reset.
uint8_t Term::mode_report_state(Mode m) const {
    if (!m.name()) return 0;
    return mode.contains(*mode_bit(*m.name())) ? 1 : 2;
}

uint8_t Term::private_mode_report_state(PrivateMode m) {
    if (!m.name()) return 0;
    switch (*m.name()) {
        case PrivateModeName::ColumnMode:
            return 0;
        case PrivateModeName::SyncUpdate:
            return 2;
        case PrivateModeName::BlinkingCursor:
            // Asking stores the default style, as changing the blinking does.
            if (!cursor_style) cursor_style = config.default_cursor_style;
            return cursor_style->blinking ? 1 : 2;
        default:
            return mode.contains(*private_mode_bit(*m.name())) ? 1 : 2;
    }
}

void Term::report_mode(Mode m) {
    TERM_TRACE("Reporting mode {}", vetch::ansi::to_string(m));
    send(event::PtyWrite{fmt::format("\x1b[{};{}$y", m.raw(), mode_report_state(m))});
}

void Term::report_private_mode(PrivateMode m) {
    TERM_TRACE("Reporting private mode {}", vetch::ansi::to_string(m));
    send(event::PtyWrite{fmt::format("\x1b[?{};{}$y", m.raw(), private_mode_report_state(m))});
}

void Term::identify_terminal(std::optional<char> intermediate) {
    if (!intermediate) {
        TERM_TRACE("Reporting primary device attributes");
        send(event::PtyWrite{"\x1b[?6c"});
    } else if (*intermediate == '>') {
        TERM_TRACE("Reporting secondary device attributes");
        send(event::PtyWrite{fmt::format("\x1b[>0;{};1c", version_number(ENGINE_VERSION))});
    } else {
        TERM_DEBUG("Unsupported device attributes intermediate");
    }
}

void Term::device_status(std::size_t arg) {
    TERM_TRACE("Reporting device status: {}", arg);
    switch (arg) {
        case 5:
            send(event::PtyWrite{"\x1b[0n"});
            break;
        case 6: {
            // Counted from the screen's top-left, whatever the origin mode.
            const auto& p = grid.cursor.point;
            send(event::PtyWrite{fmt::format("\x1b[{};{}R", p.line + 1, p.column + 1)});
            break;
        }
        default:
            TERM_DEBUG("unknown device status query: {}", arg);
            break;
    }
}

void Term::text_area_size_chars() {
    send(event::PtyWrite{fmt::format("\x1b[8;{};{}t", screen_lines(), columns())});
}

void Term::text_area_size_pixels() {
    // The products of two 16-bit numbers fit in 32 bits, so a large window
    // is reported as it is instead of wrapping to a small size.
    auto reply = [](event::TextAreaSize size) {
        uint32_t height = uint32_t(size.num_lines) * size.cell_height;
        uint32_t width = uint32_t(size.num_cols) * size.cell_width;
        return fmt::format("\x1b[4;{};{}t", height, width);
    };
    send(event::TextAreaSizeRequest{
        std::make_shared<const std::function<std::string(event::TextAreaSize)>>(reply)});
}

// ---------------------------------------------------------- cursor style

void Term::set_cursor_style(std::optional<vetch::ansi::CursorStyle> style) {
    TERM_TRACE("Setting cursor style {}",
               style ? vetch::ansi::to_string(*style) : std::string("None"));
    cursor_style = style;
    send(event::CursorBlinkingChange{});
}

void Term::set_cursor_shape(vetch::ansi::CursorShape shape) {
    TERM_TRACE("Setting cursor shape {}", vetch::ansi::name(shape));
    auto style = effective_cursor_style();
    style.shape = shape;
    cursor_style = style;
}

// ------------------------------------------------------ keyboard protocol

void Term::set_keyboard_mode(KeyboardModes modes, KeyboardModeApply how) {
    if (!config.keyboard_protocol) return;
    auto current =
        uint8_t((mode & TermMode::KITTY_KEYBOARD_PROTOCOL).bits() >> TermMode::KEYBOARD_SHIFT);
    uint8_t next = modes.bits();
    switch (how) {
        case KeyboardModeApply::Replace:
            break;
        case KeyboardModeApply::Union:
            next = uint8_t(current | modes.bits());
            break;
        case KeyboardModeApply::Difference:
            next = uint8_t(current & ~modes.bits());
            break;
    }
    set_keyboard_bits(KeyboardModes(next));
}

void Term::push_keyboard_mode(KeyboardModes modes) {
    if (!config.keyboard_protocol) return;
    TERM_TRACE("Pushing `{}` keyboard mode into the stack", vetch::ansi::to_string(modes));
    if (keyboard_mode_stack.size() >= MAX_STACK_DEPTH) {
        TERM_TRACE(
            "Removing '{}' from bottom of keyboard mode stack that exceeds its maximum depth",
            vetch::ansi::to_string(keyboard_mode_stack.front()));
        keyboard_mode_stack.pop_front();
    }
    keyboard_mode_stack.push_back(modes);
    set_keyboard_bits(modes);
}

void Term::pop_keyboard_modes(uint16_t count) {
    if (!config.keyboard_protocol) return;
    TERM_TRACE("Attempting to pop {} keyboard modes from the stack", count);
    std::size_t n = std::min<std::size_t>(count, keyboard_mode_stack.size());
    keyboard_mode_stack.erase(keyboard_mode_stack.end() - std::ptrdiff_t(n),
                              keyboard_mode_stack.end());
    set_keyboard_bits(keyboard_stack_top());
}

void Term::report_keyboard_mode() {
    if (!config.keyboard_protocol) return;
    TERM_TRACE("Reporting active keyboard mode");
    send(event::PtyWrite{fmt::format("\x1b[?{}u", keyboard_stack_top().bits())});
}

}  // namespace kestrel_terminal::term
