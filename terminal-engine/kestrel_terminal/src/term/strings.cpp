// Titles, palette overrides and colour queries, the clipboard and
// hyperlinks: the operations behind OSC strings and the title stack.
#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "kestrel_terminal/term.hpp"
#include "term/log.hpp"

namespace kestrel_terminal::term {

namespace {

// Cuts `text` to at most `cap` bytes without splitting a UTF-8 sequence.
void cap_utf8(std::string& text, std::size_t cap) {
    if (text.size() <= cap) return;
    std::size_t end = cap;
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

std::optional<event::ClipboardKind> clipboard_kind(uint8_t selector) {
    switch (selector) {
        case 'c':
            return event::ClipboardKind::Clipboard;
        case 'p':
        case 's':
            return event::ClipboardKind::Selection;
        default:
            return std::nullopt;
    }
}

std::string quoted(const std::optional<std::string>& title) {
    return title.value_or("");
}

}  // namespace

// ---------------------------------------------------------------- titles

void Term::set_title(std::optional<std::string> text) {
    if (text) cap_utf8(*text, MAX_TITLE_BYTES);
    TERM_TRACE("Setting title to '{}'", quoted(text));
    title = text;
    if (text) {
        send(event::Title{std::move(*text)});
    } else {
        send(event::ResetTitle{});
    }
}

void Term::push_title() {
    TERM_TRACE("Pushing '{}' onto title stack", quoted(title));
    if (title_stack.size() >= MAX_STACK_DEPTH) {
        TERM_TRACE("Removing '{}' from bottom of title stack that exceeds its maximum depth",
                   quoted(title_stack.front()));
        title_stack.pop_front();
    }
    title_stack.push_back(title);
}

void Term::pop_title() {
    TERM_TRACE("Attempting to pop title from stack...");
    if (title_stack.empty()) return;
    auto popped = std::move(title_stack.back());
    title_stack.pop_back();
    TERM_TRACE("Title '{}' popped from stack", quoted(popped));
    set_title(std::move(popped));
}

// --------------------------------------------------------------- colours

void Term::set_color(std::size_t index, Rgb color) {
    TERM_TRACE("Setting color[{}] = {}", index, vetch::ansi::to_string(color));
    if (index >= COLOR_COUNT) return;
    // The cursor colour is drawn apart from the cells.
    if (index != CURSOR_COLOR_INDEX && colors[index] != color) damage_state.mark_fully_damaged();
    colors[index] = color;
}

void Term::reset_color(std::size_t index) {
    TERM_TRACE("Resetting color[{}]", index);
    if (index >= COLOR_COUNT) return;
    if (index != CURSOR_COLOR_INDEX && colors[index]) damage_state.mark_fully_damaged();
    colors[index].reset();
}

void Term::dynamic_color_sequence(std::string prefix, std::size_t index,
                                  std::string_view terminator) {
    TERM_TRACE("Requested write of escape sequence for color code {}: color[{}]", prefix, index);
    auto reply = [prefix = std::move(prefix), terminator = std::string(terminator)](Rgb c) {
        return fmt::format("\x1b]{};rgb:{:02x}{:02x}/{:02x}{:02x}/{:02x}{:02x}{}", prefix, c.r, c.r,
                           c.g, c.g, c.b, c.b, terminator);
    };
    send(event::ColorRequest{
        index, std::make_shared<const std::function<std::string(Rgb)>>(std::move(reply))});
}

// ------------------------------------------------------------- clipboard

void Term::clipboard_store(uint8_t selector, std::string_view data) {
    if (!allows_store(config.clipboard_access)) {
        TERM_DEBUG("Denied osc52 store");
        return;
    }
    auto kind = clipboard_kind(selector);
    if (!kind) return;
    auto bytes = base::base64::decode_strict(data);
    if (!bytes || !base::utf8::is_valid(*bytes)) return;
    send(event::ClipboardStore{*kind, std::string(bytes->begin(), bytes->end())});
}

void Term::clipboard_load(uint8_t selector, std::string_view terminator) {
    if (!allows_load(config.clipboard_access)) {
        TERM_DEBUG("Denied osc52 load");
        return;
    }
    auto kind = clipboard_kind(selector);
    if (!kind) return;
    auto reply = [selector, terminator = std::string(terminator)](std::string_view text) {
        return fmt::format("\x1b]52;{};{}{}", char(selector), base::base64::encode(text),
                           terminator);
    };
    send(event::ClipboardLoad{
        *kind,
        std::make_shared<const std::function<std::string(std::string_view)>>(std::move(reply))});
}

// ------------------------------------------------------------ hyperlinks

void Term::set_hyperlink(std::optional<vetch::ansi::Hyperlink> link) {
    TERM_TRACE("Setting hyperlink: {}", link ? vetch::ansi::to_string(*link) : std::string("None"));
    auto& tmpl = grid.cursor.template_cell;
    if (link) {
        tmpl.set_hyperlink(cell::Hyperlink::from_parser(*link));
    } else {
        tmpl.set_hyperlink(std::nullopt);
    }
}

}  // namespace kestrel_terminal::term
