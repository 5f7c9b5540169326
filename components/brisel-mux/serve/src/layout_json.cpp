// The tree's JSON form (state.json and clients), its shape hash, and the
// layout snapshot.
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

#include "brisel_mux/serve/layout.hpp"
#include "layout_internal.hpp"

namespace brisel_mux::serve::layout {

float json_ratio(const Json* value) {
    if (value == nullptr) {
        return 0.5f;
    }
    if (value->is_number_unsigned()) {
        return float(value->get<uint64_t>());
    }
    if (value->is_number_integer()) {
        return float(value->get<int64_t>());
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // Past the float range the conversion gives an infinity, which
        // `valid_ratio` then reads as 0.5.
        if (std::fabs(d) > double(FLT_MAX)) {
            return d > 0 ? std::numeric_limits<float>::infinity()
                         : -std::numeric_limits<float>::infinity();
        }
        return float(d);
    }
    return 0.5f;
}

const Json* find_key(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Json Node::to_json() const {
    Json out = Json::object();
    if (const std::string* name = pane_name()) {
        out["pane"] = *name;
        return out;
    }
    const Split& s = *as_split();
    out["split"] = std::string(dir_name(s.dir));
    out["ratio"] = double(s.ratio);
    out["first"] = s.first.to_json();
    out["second"] = s.second.to_json();
    return out;
}

std::optional<Node> Node::from_json(const Json& value) {
    if (const Json* pane = find_key(value, "pane"); pane != nullptr && pane->is_string()) {
        return Node::pane(pane->get<std::string>());
    }
    const Json* split = find_key(value, "split");
    if (split == nullptr || !split->is_string()) {
        return std::nullopt;
    }
    const std::optional<Dir> dir = parse_dir(split->get_ref<const std::string&>());
    if (!dir) {
        return std::nullopt;
    }
    const float ratio = json_ratio(find_key(value, "ratio"));
    const Json* first_json = find_key(value, "first");
    const Json* second_json = find_key(value, "second");
    if (first_json == nullptr || second_json == nullptr) {
        return std::nullopt;
    }
    std::optional<Node> first = from_json(*first_json);
    if (!first) {
        return std::nullopt;
    }
    std::optional<Node> second = from_json(*second_json);
    if (!second) {
        return std::nullopt;
    }
    return Node::split(*dir, ratio, std::move(*first), std::move(*second));
}

void Node::hash_into(base::SipHasher& hasher) const {
    if (const std::string* name = pane_name()) {
        hasher.update_byte(0);
        hasher.update(*name);
        hasher.update_byte(255);
        return;
    }
    const Split& s = *as_split();
    hasher.update_byte(1);
    hasher.update_byte(s.dir == Dir::Right ? 1 : 0);
    const uint32_t bits = std::bit_cast<uint32_t>(s.ratio);
    for (int i = 0; i < 4; ++i) {
        hasher.update_byte(uint8_t(bits >> (8 * i)));
    }
    s.first.hash_into(hasher);
    s.second.hash_into(hasher);
}

Json rect_json(Rect rect) {
    Json out = Json::object();
    out["x"] = rect.x;
    out["y"] = rect.y;
    out["width"] = rect.width;
    out["height"] = rect.height;
    return out;
}

Json layout_snapshot(std::string_view workspace_id, std::string_view tab_id, const Node& tree) {
    const std::vector<std::string> names = tree.panes();
    // A tree always holds a pane; the first one is shown focused.
    const std::string focused = names.empty() ? std::string() : names.front();

    Json out = Json::object();
    out["workspace_id"] = std::string(workspace_id);
    out["tab_id"] = std::string(tab_id);
    out["zoomed"] = false;
    out["area"] = rect_json(LAYOUT_AREA);
    out["focused_pane_id"] = focused;
    Json panes = Json::array();
    for (const PaneRect& entry : tree.rects(LAYOUT_AREA)) {
        Json pane = Json::object();
        pane["pane_id"] = entry.name;
        pane["focused"] = entry.name == focused;
        pane["rect"] = rect_json(entry.rect);
        panes.push_back(std::move(pane));
    }
    out["panes"] = std::move(panes);
    Json splits = Json::array();
    for (const SplitPlace& place : tree.splits(LAYOUT_AREA)) {
        Json split = Json::object();
        split["id"] = place.id;
        split["direction"] = std::string(dir_name(place.dir));
        split["ratio"] = double(place.ratio);
        split["rect"] = rect_json(place.rect);
        splits.push_back(std::move(split));
    }
    out["splits"] = std::move(splits);
    return out;
}

}  // namespace brisel_mux::serve::layout
