// The tree's operations and geometry. The JSON forms, the hash and the
// snapshot are in layout_json.cpp; layout asks in layout_ask.cpp.
#include "brisel_mux/serve/layout.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>

namespace brisel_mux::serve::layout {
namespace {

std::string ascii_lower(std::string_view word) {
    std::string out(word);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return out;
}

// round(ratio × extent) in 32-bit floating point, halves away from zero,
// held to what 16 bits can carry.
uint16_t share_of(float ratio, uint16_t extent) {
    const float exact = ratio * float(extent);
    const float rounded = std::round(exact);
    if (!(rounded > 0.0f)) {
        return 0;
    }
    if (rounded >= 65535.0f) {
        return 65535;
    }
    return uint16_t(rounded);
}

uint16_t saturating_sub(uint16_t a, uint16_t b) {
    return a > b ? uint16_t(a - b) : uint16_t(0);
}

// The length [a0, a0 + alen) and [b0, b0 + blen) share.
int32_t overlap(int32_t a0, int32_t alen, int32_t b0, int32_t blen) {
    return std::max<int32_t>(0, std::min(a0 + alen, b0 + blen) - std::max(a0, b0));
}

}  // namespace

std::optional<Dir> parse_dir(std::string_view word) {
    const std::string w = ascii_lower(word);
    if (w == "right" || w == "h" || w == "left" || w == "horizontal") {
        return Dir::Right;
    }
    if (w == "down" || w == "v" || w == "up" || w == "vertical") {
        return Dir::Down;
    }
    return std::nullopt;
}

std::string_view dir_name(Dir dir) {
    return dir == Dir::Right ? "right" : "down";
}

std::optional<Toward> parse_toward(std::string_view word) {
    const std::string w = ascii_lower(word);
    if (w == "left" || w == "west") {
        return Toward::Left;
    }
    if (w == "right" || w == "east") {
        return Toward::Right;
    }
    if (w == "up" || w == "north") {
        return Toward::Up;
    }
    if (w == "down" || w == "south") {
        return Toward::Down;
    }
    return std::nullopt;
}

float valid_ratio(float ratio) {
    if (!std::isfinite(ratio)) {
        return 0.5f;
    }
    return std::clamp(ratio, 0.1f, 0.9f);
}

std::pair<Rect, Rect> divide(Rect area, Dir dir, float ratio) {
    if (dir == Dir::Right) {
        const uint16_t a = share_of(ratio, area.width);
        return {Rect{area.x, area.y, a, area.height},
                Rect{uint16_t(area.x + a), area.y, saturating_sub(area.width, a), area.height}};
    }
    const uint16_t b = share_of(ratio, area.height);
    return {Rect{area.x, area.y, area.width, b},
            Rect{area.x, uint16_t(area.y + b), area.width, saturating_sub(area.height, b)}};
}

Node Node::pane(std::string name) {
    Node n;
    n.v_ = std::move(name);
    return n;
}

Node Node::split(Dir dir, float ratio, Node first, Node second) {
    Node n;
    n.v_ = std::make_unique<Split>(
        Split{dir, valid_ratio(ratio), std::move(first), std::move(second)});
    return n;
}

Node::Node(const Node& other) {
    if (const std::string* name = other.pane_name()) {
        v_ = *name;
    } else {
        v_ = std::make_unique<Split>(*other.as_split());
    }
}

Node& Node::operator=(const Node& other) {
    if (this != &other) {
        Node copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Node::Node(Node&&) noexcept = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

const std::string* Node::pane_name() const {
    return std::get_if<std::string>(&v_);
}

const Node::Split* Node::as_split() const {
    const auto* split = std::get_if<std::unique_ptr<Split>>(&v_);
    return split != nullptr ? split->get() : nullptr;
}

bool operator==(const Node& a, const Node& b) {
    const std::string* an = a.pane_name();
    const std::string* bn = b.pane_name();
    if (an != nullptr || bn != nullptr) {
        return an != nullptr && bn != nullptr && *an == *bn;
    }
    const Node::Split& as = *a.as_split();
    const Node::Split& bs = *b.as_split();
    return as.dir == bs.dir && as.ratio == bs.ratio && as.first == bs.first &&
           as.second == bs.second;
}

std::vector<std::string> Node::panes() const {
    std::vector<std::string> out;
    collect_panes(out);
    return out;
}

void Node::collect_panes(std::vector<std::string>& out) const {
    if (const std::string* name = pane_name()) {
        out.push_back(*name);
        return;
    }
    as_split()->first.collect_panes(out);
    as_split()->second.collect_panes(out);
}

bool Node::contains(std::string_view name) const {
    if (const std::string* own = pane_name()) {
        return *own == name;
    }
    return as_split()->first.contains(name) || as_split()->second.contains(name);
}

std::optional<Path> Node::path_to(std::string_view name) const {
    if (const std::string* own = pane_name()) {
        return *own == name ? std::optional<Path>(Path{}) : std::nullopt;
    }
    const Split& s = *as_split();
    uint8_t step = 0;
    for (const Node* child : {&s.first, &s.second}) {
        if (std::optional<Path> found = child->path_to(name)) {
            found->insert(found->begin(), step);
            return found;
        }
        step = 1;
    }
    return std::nullopt;
}

std::vector<PaneRect> Node::rects(Rect area) const {
    std::vector<PaneRect> out;
    collect_rects(area, out);
    return out;
}

void Node::collect_rects(Rect area, std::vector<PaneRect>& out) const {
    if (const std::string* name = pane_name()) {
        out.push_back(PaneRect{*name, area});
        return;
    }
    const Split& s = *as_split();
    const auto [first, second] = divide(area, s.dir, s.ratio);
    s.first.collect_rects(first, out);
    s.second.collect_rects(second, out);
}

std::vector<SplitPlace> Node::splits(Rect area) const {
    std::vector<SplitPlace> out;
    Path path;
    collect_splits(area, path, out);
    for (size_t i = 0; i < out.size(); ++i) {
        std::string id = "split_" + std::to_string(i) + "_";
        if (out[i].path.empty()) {
            id += "root";
        }
        for (uint8_t step : out[i].path) {
            id += char('0' + step);
        }
        out[i].id = std::move(id);
    }
    return out;
}

void Node::collect_splits(Rect area, Path& path, std::vector<SplitPlace>& out) const {
    const Split* s = as_split();
    if (s == nullptr) {
        return;
    }
    out.push_back(SplitPlace{{}, path, area, s->ratio, s->dir});
    const auto [first, second] = divide(area, s->dir, s->ratio);
    path.push_back(0);
    s->first.collect_splits(first, path, out);
    path.back() = 1;
    s->second.collect_splits(second, path, out);
    path.pop_back();
}

Node Node::split_at(std::string_view target, Dir dir, std::string_view new_name,
                    float ratio) const {
    if (const std::string* name = pane_name()) {
        if (*name == target) {
            return Node::split(dir, ratio, *this, Node::pane(std::string(new_name)));
        }
        return *this;
    }
    const Split& s = *as_split();
    Node out;
    out.v_ = std::make_unique<Split>(Split{s.dir, s.ratio,
                                           s.first.split_at(target, dir, new_name, ratio),
                                           s.second.split_at(target, dir, new_name, ratio)});
    return out;
}

std::optional<Node> Node::remove(std::string_view name) const {
    if (const std::string* own = pane_name()) {
        return *own == name ? std::nullopt : std::optional<Node>(*this);
    }
    const Split& s = *as_split();
    std::optional<Node> first = s.first.remove(name);
    std::optional<Node> second = s.second.remove(name);
    if (!first) {
        return second;
    }
    if (!second) {
        return first;
    }
    Node out;
    out.v_ = std::make_unique<Split>(Split{s.dir, s.ratio, std::move(*first), std::move(*second)});
    return out;
}

void Node::swap(std::string_view a, std::string_view b) {
    if (auto* name = std::get_if<std::string>(&v_)) {
        if (*name == a) {
            *name = b;
        } else if (*name == b) {
            *name = a;
        }
        return;
    }
    Split& s = *std::get<std::unique_ptr<Split>>(v_);
    s.first.swap(a, b);
    s.second.swap(a, b);
}

bool Node::resize(std::string_view pane, Toward toward, float amount) {
    const std::optional<Path> path = path_to(pane);
    if (!path) {
        return false;
    }
    const Dir axis = (toward == Toward::Left || toward == Toward::Right) ? Dir::Right : Dir::Down;
    // Growing toward the left or up moves the divider before the pane, so
    // the pane must be the split's second child; toward the right or down,
    // its first.
    const bool grows_back = toward == Toward::Left || toward == Toward::Up;
    const uint8_t side = grows_back ? 1 : 0;

    // The ancestors from the root down; the nearest is looked at first.
    std::vector<Split*> ancestors;
    Node* at = this;
    for (uint8_t step : *path) {
        Split& s = *std::get<std::unique_ptr<Split>>(at->v_);
        ancestors.push_back(&s);
        at = step == 0 ? &s.first : &s.second;
    }
    for (size_t k = path->size(); k-- > 0;) {
        Split& s = *ancestors[k];
        if (s.dir != axis || (*path)[k] != side) {
            continue;
        }
        const float old = s.ratio;
        s.ratio = valid_ratio(grows_back ? old - amount : old + amount);
        return std::fabs(s.ratio - old) > 1.1920929e-7f;
    }
    return false;
}

std::optional<std::string> Node::neighbour(std::string_view pane, Toward toward) const {
    const std::vector<PaneRect> all = rects(LAYOUT_AREA);
    const auto own =
        std::find_if(all.begin(), all.end(), [&](const PaneRect& e) { return e.name == pane; });
    if (own == all.end()) {
        return std::nullopt;
    }
    const Rect t = own->rect;
    const PaneRect* best = nullptr;
    int32_t best_gap = 0;
    int32_t best_overlap = 0;
    for (const PaneRect& other : all) {
        if (other.name == pane) {
            continue;
        }
        const Rect o = other.rect;
        int32_t gap = 0;
        int32_t shared = 0;
        switch (toward) {
            case Toward::Right:
                gap = int32_t(o.x) - (int32_t(t.x) + t.width);
                shared = overlap(t.y, t.height, o.y, o.height);
                break;
            case Toward::Left:
                gap = int32_t(t.x) - (int32_t(o.x) + o.width);
                shared = overlap(t.y, t.height, o.y, o.height);
                break;
            case Toward::Down:
                gap = int32_t(o.y) - (int32_t(t.y) + t.height);
                shared = overlap(t.x, t.width, o.x, o.width);
                break;
            case Toward::Up:
                gap = int32_t(t.y) - (int32_t(o.y) + o.height);
                shared = overlap(t.x, t.width, o.x, o.width);
                break;
        }
        if (gap < 0 || shared == 0) {
            continue;
        }
        const bool better = best == nullptr || gap < best_gap ||
                            (gap == best_gap && shared > best_overlap) ||
                            (gap == best_gap && shared == best_overlap && other.name < best->name);
        if (better) {
            best = &other;
            best_gap = gap;
            best_overlap = shared;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return best->name;
}

}  // namespace brisel_mux::serve::layout
