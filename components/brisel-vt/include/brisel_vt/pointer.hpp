// Pointer shapes asked for with OSC 22: set one shape, push shapes, pop.
//
// The shape on top of a `PointerStack` is the one the program wants over its
// glass; an empty stack means the deck's own pointer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/io.hpp"

namespace brisel_vt::osc {

// The CSS cursor names 0..33 in this order, then UNKNOWN.
enum class PointerShape : uint8_t {
    Default,
    ContextMenu,
    Help,
    Pointer,
    Progress,
    Wait,
    Cell,
    Crosshair,
    Text,
    VerticalText,
    Alias,
    Copy,
    Move,
    NoDrop,
    NotAllowed,
    Grab,
    Grabbing,
    EResize,
    NResize,
    NeResize,
    NwResize,
    SResize,
    SeResize,
    SwResize,
    WResize,
    EwResize,
    NsResize,
    NeswResize,
    NwseResize,
    ColResize,
    RowResize,
    AllScroll,
    ZoomIn,
    ZoomOut,
    Unknown,
};

// The shape of a CSS or X11 cursor name, case-sensitive; anything else is
// Unknown.
PointerShape pointer_shape_named(std::string_view name);
// The CSS name written back for a known shape ("" for Unknown).
std::string_view pointer_shape_name(PointerShape shape);

struct PointerSet {
    PointerShape shape;  // Unknown: back to the deck's pointer
    friend bool operator==(const PointerSet&, const PointerSet&) = default;
};
struct PointerPush {
    std::vector<PointerShape> shapes;  // 1 to 16, never Unknown
    friend bool operator==(const PointerPush&, const PointerPush&) = default;
};
struct PointerPop {
    friend bool operator==(const PointerPop&, const PointerPop&) = default;
};
using PointerOp = std::variant<PointerSet, PointerPush, PointerPop>;

// Reads an OSC 22 payload; none for invalid UTF-8, queries and empty pushes.
std::optional<PointerOp> parse_pointer(std::span<const uint8_t> payload);

class PointerStack {
public:
    static constexpr size_t MAX_DEPTH = 16;

    void apply(const PointerOp& op);
    void clear() { shapes_.clear(); }
    // Appends one OSC 22 push that rebuilds the stack; nothing when empty.
    void write_osc(base::Bytes& out) const;

    std::optional<PointerShape> top() const {
        return shapes_.empty() ? std::nullopt : std::optional(shapes_.back());
    }
    // Bottom first.
    const std::vector<PointerShape>& shapes() const { return shapes_; }
    friend bool operator==(const PointerStack&, const PointerStack&) = default;

private:
    std::vector<PointerShape> shapes_;
};

}  // namespace brisel_vt::osc
