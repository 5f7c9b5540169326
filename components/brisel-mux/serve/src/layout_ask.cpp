// Reading a client's layout ask, and turning it into a tree.
//
// The ask reader keeps its own nesting limit (`MAX_ASK_DEPTH` layout nodes)
// below the wire's JSON limit, so every recursion here is bounded by it.
#include <fmt/format.h>

#include "brisel_mux/serve/layout.hpp"
#include "layout_internal.hpp"

namespace brisel_mux::serve::layout {
namespace {

using AskResult = base::Result<Ask, std::string>;

tl::unexpected<std::string> refuse(std::string text) {
    return tl::unexpected<std::string>(std::move(text));
}

// The text between double quotes with quotes, backslashes and control
// characters escaped, as debug output shows a string.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
            continue;
        }
        // The C1 controls U+0080..U+009F, encoded C2 80..C2 9F.
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                out += fmt::format("\\u{{{:x}}}", next);
                ++i;
                continue;
            }
        }
        out += char(c);
    }
    out += '"';
    return out;
}

const std::string* string_at(const Json& object, std::string_view key) {
    const Json* value = find_key(object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> non_empty_string(const Json& object, std::string_view key) {
    const std::string* text = string_at(object, key);
    if (text == nullptr || text->empty()) {
        return std::nullopt;
    }
    return *text;
}

// An array of strings only; anything else is nothing.
std::optional<std::vector<std::string>> string_list(const Json* value) {
    if (value == nullptr || !value->is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const Json& element : *value) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        out.push_back(element.get<std::string>());
    }
    return out;
}

}  // namespace

PaneAsk PaneAsk::parse(const Json& object) {
    PaneAsk ask;
    ask.label = non_empty_string(object, "label");
    ask.cwd = non_empty_string(object, "cwd");
    ask.argv = string_list(find_key(object, "argv"));
    if (!ask.argv) {
        ask.argv = string_list(find_key(object, "command"));
    }
    if (const Json* env = find_key(object, "env"); env != nullptr && env->is_object()) {
        for (const auto& [name, value] : env->items()) {
            if (value.is_string()) {
                ask.env.emplace_back(name, value.get<std::string>());
            }
        }
    }
    return ask;
}

AskResult Ask::parse(const Json& value) {
    return parse_at(value, 0);
}

AskResult Ask::parse_at(const Json& value, int depth) {
    if (depth > MAX_ASK_DEPTH) {
        return refuse(fmt::format("a layout nested more than {} deep", MAX_ASK_DEPTH));
    }
    if (!value.is_object()) {
        return refuse("a layout node is an object");
    }
    if (const std::string* type = string_at(value, "type")) {
        if (*type == "split") {
            return parse_split(value, find_key(value, "direction"), depth);
        }
        if (*type == "pane") {
            return Ask(PaneAsk::parse(value));
        }
        return refuse(fmt::format("a layout node of type {}", debug_quoted(*type)));
    }
    if (const Json* pane = find_key(value, "pane")) {
        return Ask(pane->is_object() ? PaneAsk::parse(*pane) : PaneAsk{});
    }
    if (const Json* split = find_key(value, "split")) {
        if (split->is_string()) {
            return parse_split(value, split, depth);
        }
        if (split->is_object()) {
            const Json* direction = find_key(*split, "direction");
            if (direction == nullptr) {
                direction = find_key(*split, "dir");
            }
            return parse_split(*split, direction, depth);
        }
    }
    return refuse("a layout node is a pane or a split");
}

AskResult Ask::parse_split(const Json& object, const Json* direction, int depth) {
    std::optional<Dir> dir;
    if (direction != nullptr && direction->is_string()) {
        dir = parse_dir(direction->get_ref<const std::string&>());
    }
    if (!dir) {
        return refuse("a split's direction is right or down");
    }
    Split split;
    split.dir = *dir;
    split.ratio = valid_ratio(json_ratio(find_key(object, "ratio")));
    for (const char* side : {"first", "second"}) {
        const Json* child_json = find_key(object, side);
        if (child_json == nullptr) {
            return refuse(fmt::format("a split without its {}", side));
        }
        AskResult child = parse_at(*child_json, depth + 1);
        if (!child) {
            return refuse(std::move(child.error()));
        }
        auto& slot = side[0] == 'f' ? split.first : split.second;
        slot = std::make_unique<Ask>(std::move(*child));
    }
    return Ask(std::move(split));
}

std::vector<const PaneAsk*> Ask::leaves() const {
    std::vector<const PaneAsk*> out;
    collect_leaves(out);
    return out;
}

void Ask::collect_leaves(std::vector<const PaneAsk*>& out) const {
    if (const PaneAsk* pane = as_pane()) {
        out.push_back(pane);
        return;
    }
    as_split()->first->collect_leaves(out);
    as_split()->second->collect_leaves(out);
}

Node Ask::to_node(const std::vector<std::string>& names) const {
    size_t next = 0;
    return build_node(names, next);
}

Node Ask::build_node(const std::vector<std::string>& names, size_t& next) const {
    if (as_pane() != nullptr) {
        const size_t at = next++;
        return Node::pane(at < names.size() ? names[at] : std::string());
    }
    const Split& s = *as_split();
    Node first = s.first->build_node(names, next);
    Node second = s.second->build_node(names, next);
    return Node::split(s.dir, s.ratio, std::move(first), std::move(second));
}

}  // namespace brisel_mux::serve::layout
