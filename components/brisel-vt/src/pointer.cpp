#include "brisel_vt/pointer.hpp"

#include <array>

#include "base/utf8.hpp"
#include "osc_text.hpp"

namespace brisel_vt::osc {
namespace {

using S = PointerShape;

constexpr std::array<std::string_view, 34> CSS_NAMES = {
    "default",    "context-menu", "help",        "pointer",       "progress",    "wait",
    "cell",       "crosshair",    "text",        "vertical-text", "alias",       "copy",
    "move",       "no-drop",      "not-allowed", "grab",          "grabbing",    "e-resize",
    "n-resize",   "ne-resize",    "nw-resize",   "s-resize",      "se-resize",   "sw-resize",
    "w-resize",   "ew-resize",    "ns-resize",   "nesw-resize",   "nwse-resize", "col-resize",
    "row-resize", "all-scroll",   "zoom-in",     "zoom-out",
};

struct Alias {
    std::string_view name;
    PointerShape shape;
};

// X11 cursor-font and drag-and-drop names.
constexpr Alias ALIASES[] = {
    {"arrow", S::Default},
    {"left_ptr", S::Default},
    {"left_arrow", S::Default},
    {"top_left_arrow", S::Default},
    {"whats_this", S::Help},
    {"question_arrow", S::Help},
    {"hand", S::Pointer},
    {"hand1", S::Pointer},
    {"hand2", S::Pointer},
    {"pointing_hand", S::Pointer},
    {"half-busy", S::Progress},
    {"left_ptr_watch", S::Progress},
    {"watch", S::Wait},
    {"clock", S::Wait},
    {"plus", S::Cell},
    {"cross", S::Crosshair},
    {"tcross", S::Crosshair},
    {"xterm", S::Text},
    {"ibeam", S::Text},
    {"dnd-link", S::Alias},
    {"dnd-copy", S::Copy},
    {"fleur", S::Move},
    {"dnd-move", S::Move},
    {"dnd-no-drop", S::NoDrop},
    {"forbidden", S::NotAllowed},
    {"crossed_circle", S::NotAllowed},
    {"openhand", S::Grab},
    {"closedhand", S::Grabbing},
    {"dnd-none", S::Grabbing},
    {"right_side", S::EResize},
    {"top_side", S::NResize},
    {"top_right_corner", S::NeResize},
    {"top_left_corner", S::NwResize},
    {"bottom_side", S::SResize},
    {"bottom_right_corner", S::SeResize},
    {"bottom_left_corner", S::SwResize},
    {"left_side", S::WResize},
    {"h_double_arrow", S::EwResize},
    {"sb_h_double_arrow", S::EwResize},
    {"v_double_arrow", S::NsResize},
    {"sb_v_double_arrow", S::NsResize},
    {"fd_double_arrow", S::NeswResize},
    {"bd_double_arrow", S::NwseResize},
    {"split_h", S::ColResize},
    {"split_v", S::RowResize},
};

// The first MAX_DEPTH non-empty, trimmed pieces of a `,` list.
std::vector<std::string_view> list_names(std::string_view list) {
    std::vector<std::string_view> names;
    while (names.size() < PointerStack::MAX_DEPTH) {
        const size_t comma = list.find(',');
        const std::string_view piece = text::trim(list.substr(0, comma));
        if (!piece.empty()) names.push_back(piece);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return names;
}

void put(base::Bytes& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

PointerShape pointer_shape_named(std::string_view name) {
    for (size_t i = 0; i < CSS_NAMES.size(); ++i)
        if (CSS_NAMES[i] == name) return static_cast<PointerShape>(i);
    for (const auto& a : ALIASES)
        if (a.name == name) return a.shape;
    return PointerShape::Unknown;
}

std::string_view pointer_shape_name(PointerShape shape) {
    const auto i = static_cast<size_t>(shape);
    return i < CSS_NAMES.size() ? CSS_NAMES[i] : std::string_view{};
}

std::optional<PointerOp> parse_pointer(std::span<const uint8_t> payload) {
    if (!base::utf8::is_valid(payload)) return std::nullopt;
    std::string_view p = base::as_text(payload);
    const char first = p.empty() ? '\0' : p[0];
    if (first == '<') return PointerPop{};
    if (first == '?') return std::nullopt;
    if (first == '>') {
        PointerPush push;
        for (auto name : list_names(p.substr(1))) {
            const PointerShape s = pointer_shape_named(name);
            push.shapes.push_back(s == PointerShape::Unknown ? PointerShape::Default : s);
        }
        if (push.shapes.empty()) return std::nullopt;
        return push;
    }
    if (first == '=') p.remove_prefix(1);
    for (auto name : list_names(p)) {
        const PointerShape s = pointer_shape_named(name);
        if (s != PointerShape::Unknown) return PointerSet{s};
    }
    return PointerSet{PointerShape::Unknown};
}

void PointerStack::apply(const PointerOp& op) {
    if (const auto* set = std::get_if<PointerSet>(&op)) {
        if (set->shape == PointerShape::Unknown) {
            shapes_.clear();
        } else if (shapes_.empty()) {
            shapes_.push_back(set->shape);
        } else {
            shapes_.back() = set->shape;
        }
    } else if (const auto* push = std::get_if<PointerPush>(&op)) {
        for (PointerShape s : push->shapes)
            if (s != PointerShape::Unknown) shapes_.push_back(s);
        if (shapes_.size() > MAX_DEPTH)
            shapes_.erase(shapes_.begin(), shapes_.end() - static_cast<ptrdiff_t>(MAX_DEPTH));
    } else if (!shapes_.empty()) {
        shapes_.pop_back();
    }
}

void PointerStack::write_osc(base::Bytes& out) const {
    if (shapes_.empty()) return;
    put(out, "\x1b]22;>");
    for (size_t i = 0; i < shapes_.size(); ++i) {
        if (i) out.push_back(',');
        put(out, pointer_shape_name(shapes_[i]));
    }
    put(out, "\x1b\\");
}

}  // namespace brisel_vt::osc
