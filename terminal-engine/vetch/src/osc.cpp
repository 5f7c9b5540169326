// OSC dispatch: the string's first field names the command. Fields are raw
// bytes; each command decides what to do with ones that are not UTF-8.
#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "log.hpp"
#include "performer.hpp"
#include "text.hpp"
#include "vetch/parse.hpp"

namespace vetch::ansi {

namespace {

using Fields = std::span<const std::string_view>;

constexpr std::string_view BEL_TERMINATOR = "\x07";
constexpr std::string_view ST_TERMINATOR = "\x1b\\";

// The CSS cursor keywords OSC 22 may name.
constexpr std::array<std::string_view, 36> POINTER_NAMES = {
    "auto",      "default",    "none",        "context-menu", "help",        "pointer",
    "progress",  "wait",       "cell",        "crosshair",    "text",        "vertical-text",
    "alias",     "copy",       "move",        "no-drop",      "not-allowed", "grab",
    "grabbing",  "all-scroll", "col-resize",  "row-resize",   "n-resize",    "e-resize",
    "s-resize",  "w-resize",   "ne-resize",   "nw-resize",    "se-resize",   "sw-resize",
    "ew-resize", "ns-resize",  "nesw-resize", "nwse-resize",  "zoom-in",     "zoom-out",
};

void log_unhandled(Fields params) {
    if (!base::log::enabled(base::log::Level::Debug, LOG_TARGET)) return;
    std::string out = "[unhandled osc_dispatch]: [";
    for (std::string_view field : params) {
        out += '[';
        for (char c : field) {
            out += text::quote_char(static_cast<unsigned char>(c));
            out += ',';
        }
        out += "],";
    }
    out += "] at line 1426";
    base::log::write(base::log::Level::Debug, LOG_TARGET, out);
}

// OSC 0 / 2: the UTF-8 fields after the number, joined with ";".
bool set_title(Handler& h, Fields params) {
    if (params.size() < 2) return false;
    std::string title;
    bool first = true;
    for (std::string_view f : params.subspan(1)) {
        if (!base::utf8::is_valid(f)) continue;
        if (!first) title += ';';
        first = false;
        title += f;
    }
    h.set_title(std::string(text::trim(title)));
    return true;
}

// OSC 4: pairs of palette index and colour (or "?" for a query); a bad pair
// is reported and the rest still apply.
bool set_palette(Handler& h, Fields params, std::string_view terminator) {
    if (params.size() < 3 || params.size() % 2 == 0) return false;
    for (std::size_t i = 1; i + 1 < params.size(); i += 2) {
        const auto index = parse_number(params[i]);
        const auto rgb = index ? xparse_color(params[i + 1]) : std::nullopt;
        if (rgb) {
            h.set_color(*index, *rgb);
        } else if (index && params[i + 1] == "?") {
            h.dynamic_color_sequence(fmt::format("4;{}", *index), *index, terminator);
        } else {
            log_unhandled(params);
        }
    }
    return true;
}

// OSC 8: params ";" URI, where the URI may itself hold ";".
bool set_hyperlink(Handler& h, Fields params) {
    if (params.size() < 3) return false;
    std::string uri = base::utf8::is_valid(params[2]) ? std::string(params[2]) : std::string();
    for (std::string_view f : params.subspan(3)) {
        uri += ';';
        if (base::utf8::is_valid(f)) uri += f;
    }
    if (uri.empty()) {
        h.set_hyperlink(std::nullopt);
        return true;
    }
    std::optional<std::string> id;
    if (base::utf8::is_valid(params[1])) {
        std::string_view rest = params[1];
        while (true) {
            const std::size_t colon = rest.find(':');
            const std::string_view item = rest.substr(0, colon);
            if (item.starts_with("id=")) {
                id = std::string(item.substr(3));
                break;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    h.set_hyperlink(Hyperlink{std::move(id), std::move(uri)});
    return true;
}

// OSC 10, 11, 12: dynamic colours from the named number on, one per field.
bool set_dynamic_colors(Handler& h, Fields params, unsigned number, std::string_view terminator) {
    if (params.size() < 2) return false;
    for (std::string_view f : params.subspan(1)) {
        if (number > 12) return false;
        const std::size_t index = 256 + number - 10;
        if (const auto rgb = xparse_color(f)) {
            h.set_color(index, *rgb);
        } else if (f == "?") {
            h.dynamic_color_sequence(fmt::format("{}", number), index, terminator);
        } else {
            log_unhandled(params);
        }
        ++number;
    }
    return true;
}

bool pointer_shape(Fields params) {
    if (params.size() != 2) return false;
    const std::string name = base::utf8::lossy(params[1]);
    if (std::find(POINTER_NAMES.begin(), POINTER_NAMES.end(), name) == POINTER_NAMES.end()) {
        BRISEL_LOG(base::log::Level::Debug, LOG_TARGET,
                   "[osc 22] unrecognized cursor icon shape: {}", text::quote_str(name));
    }
    return true;
}

// OSC 50 CursorShape=N.
bool set_cursor_shape(Handler& h, Fields params) {
    if (params.size() < 2 || params[1].size() < 13 || !params[1].starts_with("CursorShape=")) {
        return false;
    }
    switch (params[1][12]) {
        case '0':
            h.set_cursor_shape(CursorShape::Block);
            return true;
        case '1':
            h.set_cursor_shape(CursorShape::Beam);
            return true;
        case '2':
            h.set_cursor_shape(CursorShape::Underline);
            return true;
        default:
            return false;
    }
}

// OSC 52: selector ";" base64 data, or "?" to ask for the clipboard.
bool clipboard(Handler& h, Fields params, std::string_view terminator) {
    if (params.size() < 3) return false;
    const uint8_t selector = params[1].empty() ? 'c' : static_cast<uint8_t>(params[1][0]);
    if (params[2] == "?") {
        h.clipboard_load(selector, terminator);
    } else {
        h.clipboard_store(selector, params[2]);
    }
    return true;
}

// OSC 104: reset the listed palette entries, or all 256.
bool reset_palette(Handler& h, Fields params) {
    if (params.size() == 1 || params[1].empty()) {
        for (std::size_t i = 0; i < 256; ++i) h.reset_color(i);
        return true;
    }
    for (std::string_view f : params.subspan(1)) {
        if (const auto index = parse_number(f)) {
            h.reset_color(*index);
        } else {
            log_unhandled(params);
        }
    }
    return true;
}

}  // namespace

void dispatch_osc(Handler& h, Fields params, bool bell_terminated) {
    if (params.empty() || params[0].empty()) return;
    const std::string_view terminator = bell_terminated ? BEL_TERMINATOR : ST_TERMINATOR;
    const std::string_view number = params[0];
    bool handled = false;
    if (number == "0" || number == "2") {
        handled = set_title(h, params);
    } else if (number == "4") {
        handled = set_palette(h, params, terminator);
    } else if (number == "8") {
        handled = set_hyperlink(h, params);
    } else if (number == "10" || number == "11" || number == "12") {
        handled = set_dynamic_colors(h, params,
                                     number == "10"   ? 10
                                     : number == "11" ? 11
                                                      : 12,
                                     terminator);
    } else if (number == "22") {
        handled = pointer_shape(params);
    } else if (number == "50") {
        handled = set_cursor_shape(h, params);
    } else if (number == "52") {
        handled = clipboard(h, params, terminator);
    } else if (number == "104") {
        handled = reset_palette(h, params);
    } else if (number == "110" || number == "111" || number == "112") {
        h.reset_color(number == "110" ? 256 : number == "111" ? 257 : 258);
        handled = true;
    } else if (number == "133" || number == "633") {
        if (const auto mark = semantic_prompt(params)) {
            h.semantic_prompt(*mark);
            handled = true;
        }
    }
    if (!handled) log_unhandled(params);
}

}  // namespace vetch::ansi
