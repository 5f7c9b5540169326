// Text, controls, ESC and CSI dispatch. Counts reach the handler as the
// sequence gives them, with 0 or a missing parameter replaced by the
// default; 1-based positions become 0-based.
#include "performer.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "log.hpp"
#include "text.hpp"
#include "vetch/parse.hpp"

namespace vetch::ansi {

namespace {

using params::Params;

// Reads parameter groups in order with one cursor.
class Cursor {
public:
    explicit Cursor(const Params& p) : it_(p.iter()) {}
    // p(d): the next group's first value, or `d` when it is missing or 0.
    uint16_t p(uint16_t d) {
        const auto group = it_.next();
        return group && (*group)[0] != 0 ? (*group)[0] : d;
    }
    // v: the next group's first value as given.
    std::optional<uint16_t> v() {
        const auto group = it_.next();
        if (!group) return std::nullopt;
        return (*group)[0];
    }

private:
    params::ParamsIter it_;
};

// The controls without intermediates whose one parameter is a count,
// 1 when missing or 0.
using CountOperation = void (Handler::*)(std::size_t);

CountOperation count_operation(char action) {
    switch (action) {
        case '@':
            return &Handler::insert_blank;  // ICH
        case 'A':
            return &Handler::move_up;  // CUU
        case 'B':                      // CUD
        case 'e':
            return &Handler::move_down;  // VPR
        case 'C':                        // CUF
        case 'a':
            return &Handler::move_forward;  // HPR
        case 'D':
            return &Handler::move_backward;  // CUB
        case 'E':
            return &Handler::move_down_and_cr;  // CNL
        case 'F':
            return &Handler::move_up_and_cr;  // CPL
        case 'L':
            return &Handler::insert_blank_lines;  // IL
        case 'M':
            return &Handler::delete_lines;  // DL
        case 'P':
            return &Handler::delete_chars;  // DCH
        case 'S':
            return &Handler::scroll_up;  // SU
        case 'T':
            return &Handler::scroll_down;  // SD
        case 'X':
            return &Handler::erase_chars;  // ECH
        default:
            return nullptr;
    }
}

bool is(std::span<const uint8_t> intermediates, std::string_view want) {
    return intermediates.size() == want.size() &&
           std::equal(intermediates.begin(), intermediates.end(), want.begin(),
                      [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

void log_unhandled_csi(const Params& params, std::span<const uint8_t> intermediates, char action) {
    BRISEL_LOG(base::log::Level::Debug, LOG_TARGET,
               "[Unhandled CSI] action={}, params={}, intermediates={}",
               text::quote_char(static_cast<unsigned char>(action)), params.to_string(),
               fmt::format("[{}]", fmt::join(intermediates, ", ")));
}

std::optional<CharsetSlot> charset_slot(uint8_t intermediate) {
    switch (intermediate) {
        case '(':
            return CharsetSlot::G0;
        case ')':
            return CharsetSlot::G1;
        case '*':
            return CharsetSlot::G2;
        case '+':
            return CharsetSlot::G3;
        default:
            return std::nullopt;
    }
}

std::optional<Attribute> single_sgr(uint16_t v, params::ParamsIter& it) {
    using K = AttributeKind;
    switch (v) {
        case 0:
            return Attribute::plain(K::Reset);
        case 1:
            return Attribute::plain(K::Bold);
        case 2:
            return Attribute::plain(K::Dim);
        case 3:
            return Attribute::plain(K::Italic);
        case 4:
            return Attribute::plain(K::Underline);
        case 5:
            return Attribute::plain(K::BlinkSlow);
        case 6:
            return Attribute::plain(K::BlinkFast);
        case 7:
            return Attribute::plain(K::Reverse);
        case 8:
            return Attribute::plain(K::Hidden);
        case 9:
            return Attribute::plain(K::Strike);
        case 21:
            return Attribute::plain(K::CancelBold);
        case 22:
            return Attribute::plain(K::CancelBoldDim);
        case 23:
            return Attribute::plain(K::CancelItalic);
        case 24:
            return Attribute::plain(K::CancelUnderline);
        case 25:
            return Attribute::plain(K::CancelBlink);
        case 27:
            return Attribute::plain(K::CancelReverse);
        case 28:
            return Attribute::plain(K::CancelHidden);
        case 29:
            return Attribute::plain(K::CancelStrike);
        case 39:
            return Attribute::foreground(NamedColor::Foreground);
        case 49:
            return Attribute::background(NamedColor::Background);
        case 59:
            return Attribute::underline_color(std::nullopt);
        case 38:
        case 48:
        case 58: {
            // Semicolon form: the colour's numbers are the following groups,
            // which stay consumed even when they make no colour.
            const auto color = parse_sgr_color([&]() -> std::optional<uint16_t> {
                const auto group = it.next();
                if (!group) return std::nullopt;
                return (*group)[0];
            });
            if (!color) return std::nullopt;
            if (v == 38) return Attribute::foreground(*color);
            if (v == 48) return Attribute::background(*color);
            return Attribute::underline_color(*color);
        }
        default:
            break;
    }
    if (v >= 30 && v <= 37) return Attribute::foreground(static_cast<NamedColor>(v - 30));
    if (v >= 40 && v <= 47) return Attribute::background(static_cast<NamedColor>(v - 40));
    if (v >= 90 && v <= 97) return Attribute::foreground(static_cast<NamedColor>(v - 90 + 8));
    if (v >= 100 && v <= 107) return Attribute::background(static_cast<NamedColor>(v - 100 + 8));
    return std::nullopt;
}

// Colon form: a group with its subparameters.
std::optional<Attribute> group_sgr(std::span<const uint16_t> group) {
    using K = AttributeKind;
    const auto sub = group.subspan(1);
    switch (group[0]) {
        case 4: {
            if (sub.size() != 1) return Attribute::plain(K::Underline);
            switch (sub[0]) {
                case 0:
                    return Attribute::plain(K::CancelUnderline);
                case 2:
                    return Attribute::plain(K::DoubleUnderline);
                case 3:
                    return Attribute::plain(K::Undercurl);
                case 4:
                    return Attribute::plain(K::DottedUnderline);
                case 5:
                    return Attribute::plain(K::DashedUnderline);
                default:
                    return Attribute::plain(K::Underline);
            }
        }
        case 38:
        case 48:
        case 58: {
            // More than four subparameters: the second is a colour-space id.
            std::size_t i = 0;
            const bool skip_space = sub.size() > 4;
            const auto color = parse_sgr_color([&]() -> std::optional<uint16_t> {
                if (i == 1 && skip_space) ++i;
                if (i >= sub.size()) return std::nullopt;
                return sub[i++];
            });
            if (!color) return std::nullopt;
            if (group[0] == 38) return Attribute::foreground(*color);
            if (group[0] == 48) return Attribute::background(*color);
            return Attribute::underline_color(*color);
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

// ---------------------------------------------------------- text, controls

void Performer::print(char32_t c) {
    handler_.input(c);
    state_.preceding_char = c;
}

void Performer::print_ascii(std::string_view run) {
    handler_.input_ascii(run);
    state_.preceding_char = static_cast<unsigned char>(run.back());
}

void Performer::execute(uint8_t byte) {
    switch (byte) {
        case 0x07:
            handler_.bell();
            break;
        case 0x08:
            handler_.backspace();
            break;
        case 0x09:
            handler_.put_tab(1);
            break;
        case 0x0a:
        case 0x0b:
        case 0x0c:
            handler_.linefeed();
            break;
        case 0x0d:
            handler_.carriage_return();
            break;
        case 0x0e:
            handler_.set_active_charset(CharsetSlot::G1);
            break;
        case 0x0f:
            handler_.set_active_charset(CharsetSlot::G0);
            break;
        case 0x1a:
            handler_.substitute();
            break;
        default:
            BRISEL_LOG(base::log::Level::Debug, LOG_TARGET, "[unhandled] execute byte={:02x}",
                       byte);
    }
}

void Performer::repeat(std::size_t count) {
    if (!state_.preceding_char) {
        BRISEL_LOG(base::log::Level::Debug, LOG_TARGET, "tried to repeat with no preceding char");
        return;
    }
    count = std::min(count, handler_.repeat_limit());
    const char32_t c = *state_.preceding_char;
    if (c >= 0x20 && c < 0x7f) {
        // Printable ASCII takes the handler's fast path in slices.
        char slice[256];
        std::fill(std::begin(slice), std::end(slice), static_cast<char>(c));
        while (count > 0) {
            const std::size_t n = std::min(count, sizeof slice);
            handler_.input_ascii(std::string_view(slice, n));
            count -= n;
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) handler_.input(c);
}

// ---------------------------------------------------------------- ESC

void Performer::esc_dispatch(std::span<const uint8_t> intermediates, bool /*ignore*/,
                             uint8_t byte) {
    if (intermediates.empty()) {
        switch (byte) {
            case 'D':
                handler_.linefeed();
                return;
            case 'E':
                handler_.linefeed();
                handler_.carriage_return();
                return;
            case 'H':
                handler_.set_horizontal_tabstop();
                return;
            case 'M':
                handler_.reverse_index();
                return;
            case 'Z':
                handler_.identify_terminal(std::nullopt);
                return;
            case 'c':
                handler_.reset_state();
                return;
            case '7':
                handler_.save_cursor_position();
                return;
            case '8':
                handler_.restore_cursor_position();
                return;
            case '=':
                handler_.set_keypad_application_mode();
                return;
            case '>':
                handler_.unset_keypad_application_mode();
                return;
            case '\\':
                return;  // string terminator
            default:
                break;
        }
    } else if (intermediates.size() == 1) {
        if ((byte == 'B' || byte == '0') && charset_slot(intermediates[0])) {
            handler_.configure_charset(*charset_slot(intermediates[0]),
                                       byte == 'B'
                                           ? StandardCharset::Ascii
                                           : StandardCharset::SpecialCharacterAndLineDrawing);
            return;
        }
        if (byte == '8' && intermediates[0] == '#') {
            handler_.decaln();
            return;
        }
    }
    BRISEL_LOG(base::log::Level::Debug, LOG_TARGET,
               "[unhandled] esc_dispatch ints={}, byte={} ({:02x})",
               fmt::format("[{}]", fmt::join(intermediates, ", ")), text::quote_char(byte), byte);
}

// ---------------------------------------------------------------- CSI

void Performer::start_sync() {
    if (state_.clock) {
        state_.sync_state.deadline = state_.clock->now() + SYNC_UPDATE_TIMEOUT;
    }
    stop_ = true;
}

void Performer::csi_dispatch(const Params& params, std::span<const uint8_t> ints, bool ignore,
                             char action) {
    if (ignore) {
        log_unhandled_csi(params, ints, action);
        return;
    }
    const bool none = ints.empty();
    if (none && action == 'm') {
        sgr(params);  // the most frequent sequence by far
        return;
    }
    Cursor next(params);
    if (none) {
        if (const CountOperation op = count_operation(action)) {
            (handler_.*op)(next.p(1));
            return;
        }
    }
    bool handled = true;
    switch (action) {
        case 'G':
        case '`':
            if (none) handler_.goto_col(next.p(1) - 1u);
            handled = none;
            break;
        case 'H':
        case 'f':
            if (none) {
                const int32_t line = next.p(1);
                const std::size_t column = next.p(1);
                handler_.go_to(line - 1, column - 1);
            }
            handled = none;
            break;
        case 'I':
            if (none) handler_.move_forward_tabs(next.p(1));
            handled = none;
            break;
        case 'J': {
            const uint16_t mode = next.p(0);
            handled = none && mode <= 3;
            if (handled) handler_.clear_screen(static_cast<ScreenEraseMode>(mode));
            break;
        }
        case 'K': {
            const uint16_t mode = next.p(0);
            handled = none && mode <= 2;
            if (handled) handler_.clear_line(static_cast<LineEraseMode>(mode));
            break;
        }
        case 'Z':
            if (none) handler_.move_backward_tabs(next.p(1));
            handled = none;
            break;
        case 'b':
            if (none) repeat(next.p(1));
            handled = none;
            break;
        case 'c': {
            const auto first = next.v();
            handled = !first || *first == 0;
            if (handled) {
                handler_.identify_terminal(ints.empty() ? std::nullopt
                                                        : std::optional<char>(ints[0]));
            }
            break;
        }
        case 'd':
            if (none) handler_.goto_line(int32_t{next.p(1)} - 1);
            handled = none;
            break;
        case 'g': {
            const uint16_t mode = next.p(0);
            handled = none && (mode == 0 || mode == 3);
            if (handled) {
                handler_.clear_tabs(mode == 0 ? TabulationClearMode::Current
                                              : TabulationClearMode::All);
            }
            break;
        }
        case 'h':
        case 'l': {
            const bool set = action == 'h';
            if (none) {
                while (const auto v = next.v()) {
                    set ? handler_.set_mode(Mode::from_raw(*v))
                        : handler_.unset_mode(Mode::from_raw(*v));
                }
            } else if (is(ints, "?")) {
                while (const auto v = next.v()) {
                    if (set && *v == 2026) start_sync();
                    set ? handler_.set_private_mode(PrivateMode::from_raw(*v))
                        : handler_.unset_private_mode(PrivateMode::from_raw(*v));
                }
            } else {
                handled = false;
            }
            break;
        }
        case 'k': {
            // SCP (character path and update mode): accepted, nothing to do.
            const uint16_t path = next.p(0);
            const uint16_t update = next.p(0);
            handled = is(ints, " ") && path <= 2 && update <= 2;
            break;
        }
        case 'm':
            if (none) {
                sgr(params);
            } else if (is(ints, ">")) {
                // modifyOtherKeys: accepted, nothing to do.
                handled = next.p(1) == 4 && next.p(0) <= 2;
            } else if (is(ints, "?")) {
                const auto group = params.iter().next();
                handled = group && group->size() == 1 && (*group)[0] == 4;
            } else {
                handled = false;
            }
            break;
        case 'n':
            if (none) handler_.device_status(next.p(0));
            handled = none;
            break;
        case 'p':
            if (is(ints, "$")) {
                handler_.report_mode(Mode::from_raw(next.p(0)));
            } else if (is(ints, "?$")) {
                handler_.report_private_mode(PrivateMode::from_raw(next.p(0)));
            } else {
                handled = false;
            }
            break;
        case 'q': {
            const uint16_t n = next.p(0);
            handled = is(ints, " ") && n <= 6;
            if (!handled) break;
            if (n == 0) {
                handler_.set_cursor_style(std::nullopt);
            } else {
                const CursorShape shape = n <= 2   ? CursorShape::Block
                                          : n <= 4 ? CursorShape::Underline
                                                   : CursorShape::Beam;
                handler_.set_cursor_style(CursorStyle{shape, n % 2 == 1});
            }
            break;
        }
        case 'r':
            if (none) {
                const std::size_t top = next.p(1);
                const auto bottom = next.v();
                handler_.set_scrolling_region(top, bottom && *bottom != 0
                                                       ? std::optional<std::size_t>(*bottom)
                                                       : std::nullopt);
            }
            handled = none;
            break;
        case 's':
            if (none) handler_.save_cursor_position();
            handled = none;
            break;
        case 't': {
            const auto v = next.v();
            handled = none && v && (*v == 14 || *v == 18 || *v == 22 || *v == 23);
            if (!handled) break;
            if (*v == 14) handler_.text_area_size_pixels();
            if (*v == 18) handler_.text_area_size_chars();
            if (*v == 22) handler_.push_title();
            if (*v == 23) handler_.pop_title();
            break;
        }
        case 'u':
            if (none) {
                handler_.restore_cursor_position();
            } else if (is(ints, "<")) {
                handler_.pop_keyboard_modes(next.p(1));
            } else if (is(ints, "=")) {
                const KeyboardModes modes(static_cast<uint8_t>(next.p(0) & KeyboardModes::ALL));
                const uint16_t how = next.p(1);
                handler_.set_keyboard_mode(modes, how == 2   ? KeyboardModeApply::Union
                                                  : how == 3 ? KeyboardModeApply::Difference
                                                             : KeyboardModeApply::Replace);
            } else if (is(ints, ">")) {
                handler_.push_keyboard_mode(
                    KeyboardModes(static_cast<uint8_t>(next.p(0) & KeyboardModes::ALL)));
            } else if (is(ints, "?")) {
                handler_.report_keyboard_mode();
            } else {
                handled = false;
            }
            break;
        case 'W':
            // DECST8C asks for a stop every 8 columns; accepted, not carried out.
            handled = is(ints, "?") && next.v() == 5;
            break;
        default:
            handled = false;
    }
    if (!handled) log_unhandled_csi(params, ints, action);
}

// SGR: each group forms at most one attribute, applied at once.
void Performer::sgr(const Params& params) {
    auto it = params.iter();
    while (const auto group = it.next()) {
        const auto attr = group->size() == 1 ? single_sgr((*group)[0], it) : group_sgr(*group);
        if (attr) handler_.terminal_attribute(*attr);
    }
}

// ---------------------------------------------------------------- DCS

void Performer::hook(const Params& params, std::span<const uint8_t> intermediates, bool ignore,
                     char action) {
    BRISEL_LOG(base::log::Level::Debug, LOG_TARGET,
               "[unhandled hook] params={}, ints: {}, ignore: {}, action: {}", params.to_string(),
               fmt::format("[{}]", fmt::join(intermediates, ", ")), ignore,
               text::quote_char(static_cast<unsigned char>(action)));
}

void Performer::put(uint8_t byte) {
    BRISEL_LOG(base::log::Level::Debug, LOG_TARGET, "[unhandled put] byte={}", byte);
}

void Performer::unhook() {
    BRISEL_LOG(base::log::Level::Debug, LOG_TARGET, "[unhandled unhook]");
}

void Performer::osc_dispatch(std::span<const std::string_view> params, bool bell_terminated) {
    dispatch_osc(handler_, params, bell_terminated);
}

}  // namespace vetch::ansi
