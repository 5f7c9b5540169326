// Arbitrary client JSON fed to the layout readers. A tree that reads back
// must hold its ratios within bounds, write and read back unchanged, and
// divide the layout area into panes that cover it without gaps; an ask that
// parses must name one pane per leaf.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "brisel_mux/serve/layout.hpp"

namespace {

using namespace brisel_mux::serve::layout;

// The wire's nesting limit for client JSON.
constexpr int WIRE_JSON_DEPTH = 128;

void check_tree(const Node& tree) {
    for (const SplitPlace& s : tree.splits(LAYOUT_AREA)) {
        if (!(s.ratio >= 0.1f && s.ratio <= 0.9f)) std::abort();
    }
    const auto back = Node::from_json(tree.to_json());
    if (!back || !(*back == tree)) std::abort();
    uint64_t covered = 0;
    for (const PaneRect& p : tree.rects(LAYOUT_AREA)) {
        covered += uint64_t(p.rect.width) * p.rect.height;
        if (p.rect.x + p.rect.width > 10000 || p.rect.y + p.rect.height > 10000) std::abort();
    }
    if (covered != 10000ULL * 10000ULL) std::abort();
    const std::vector<std::string> names = tree.panes();
    if (names.empty()) std::abort();
    for (const std::string& name : names) {
        if (!tree.path_to(name) || !tree.contains(name)) std::abort();
    }
    Node resized = tree;
    (void)resized.resize(names.front(), Toward::Right, 0.3f);
    (void)resized.neighbour(names.back(), Toward::Up);
    (void)layout_snapshot("s1", "t1", tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto json = base::json::parse(text, WIRE_JSON_DEPTH);
    if (!json) return 0;
    if (const auto tree = Node::from_json(*json)) {
        check_tree(*tree);
    }
    if (const auto ask = Ask::parse(*json)) {
        const size_t leaves = ask->leaves().size();
        std::vector<std::string> names;
        for (size_t i = 0; i < leaves; ++i) names.push_back("p" + std::to_string(i));
        const Node tree = ask->to_node(names);
        if (tree.panes() != names) std::abort();
        check_tree(tree);
    }
    return 0;
}
