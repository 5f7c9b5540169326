// What a terminal reports to the object listening to it.
//
// The terminal never writes to its program: replies (device attributes,
// status and mode reports) travel as `PtyWrite` events, and what the
// terminal cannot answer itself (a clipboard's text, a colour's current
// value, the window's pixel size) travels as a request carrying a reply
// maker, which the listener calls once it knows the value. Reply makers own
// everything they need and may be called later, any number of times, on any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "vetch/ansi.hpp"

namespace kestrel_terminal::event {

enum class ClipboardKind : uint8_t { Clipboard = 0, Selection = 1 };

std::string_view name(ClipboardKind kind);

// The text area's size as the listener knows it (cells and pixels per cell).
struct TextAreaSize {
    uint16_t num_lines = 0;
    uint16_t num_cols = 0;
    uint16_t cell_width = 0;
    uint16_t cell_height = 0;
};

using ClipboardReply = std::shared_ptr<const std::function<std::string(std::string_view text)>>;
using ColorReply = std::shared_ptr<const std::function<std::string(vetch::ansi::Rgb color)>>;
using SizeReply = std::shared_ptr<const std::function<std::string(TextAreaSize size)>>;

// One struct per kind; the variant's order is the kind's number.
struct MouseCursorDirty {};
struct Title {
    std::string title;
};
struct ResetTitle {};
struct ClipboardStore {
    ClipboardKind kind;
    std::string text;
};
struct ClipboardLoad {
    ClipboardKind kind;
    ClipboardReply reply;
};
struct ColorRequest {
    std::size_t index;
    ColorReply reply;
};
struct PtyWrite {
    std::string text;
};
struct TextAreaSizeRequest {
    SizeReply reply;
};
struct CursorBlinkingChange {};
struct Wakeup {};
struct Bell {};
struct Exit {};
struct ChildExit {
    uint32_t code;
};

using Event = std::variant<MouseCursorDirty, Title, ResetTitle, ClipboardStore, ClipboardLoad,
                           ColorRequest, PtyWrite, TextAreaSizeRequest, CursorBlinkingChange,
                           Wakeup, Bell, Exit, ChildExit>;

// The kind's name, then the payload in parentheses for the kinds that show
// one: "Title(hello)", "ClipboardStore(Clipboard, hi)", "ColorRequest(4)",
// "ChildExit(ExitStatus(1))", "Bell".
std::string to_string(const Event& event);

// Receives a terminal's events, on the thread that feeds the terminal. A
// listener may drop any event; the terminal never depends on delivery.
class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void send_event(Event event) = 0;
};

// Drops everything; for terminals nobody listens to.
class VoidListener final : public EventListener {
public:
    void send_event(Event) override {}
};

}  // namespace kestrel_terminal::event
