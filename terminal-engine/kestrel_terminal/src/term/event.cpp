#include "kestrel_terminal/event.hpp"

#include <fmt/format.h>

namespace kestrel_terminal::event {

std::string_view name(ClipboardKind kind) {
    return kind == ClipboardKind::Clipboard ? "Clipboard" : "Selection";
}

namespace {

struct DebugForm {
    std::string operator()(const MouseCursorDirty&) const { return "MouseCursorDirty"; }
    std::string operator()(const Title& e) const { return fmt::format("Title({})", e.title); }
    std::string operator()(const ResetTitle&) const { return "ResetTitle"; }
    std::string operator()(const ClipboardStore& e) const {
        return fmt::format("ClipboardStore({}, {})", name(e.kind), e.text);
    }
    std::string operator()(const ClipboardLoad& e) const {
        return fmt::format("ClipboardLoad({})", name(e.kind));
    }
    std::string operator()(const ColorRequest& e) const {
        return fmt::format("ColorRequest({})", e.index);
    }
    std::string operator()(const PtyWrite& e) const { return fmt::format("PtyWrite({})", e.text); }
    std::string operator()(const TextAreaSizeRequest&) const { return "TextAreaSizeRequest"; }
    std::string operator()(const CursorBlinkingChange&) const { return "CursorBlinkingChange"; }
    std::string operator()(const Wakeup&) const { return "Wakeup"; }
    std::string operator()(const Bell&) const { return "Bell"; }
    std::string operator()(const Exit&) const { return "Exit"; }
    std::string operator()(const ChildExit& e) const {
        return fmt::format("ChildExit(ExitStatus({}))", e.code);
    }
};

}  // namespace

std::string to_string(const Event& event) {
    return std::visit(DebugForm{}, event);
}

}  // namespace kestrel_terminal::event
