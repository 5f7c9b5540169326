// The arrangement of a tab's panes: a binary split tree.
//
// A tree knows pane names and proportions, never pixels or terminals. Its
// geometry is computed in the abstract square `LAYOUT_AREA` (10000 by 10000
// units), which clients scale to their own size. A split divides its
// rectangle along one axis: `first` takes the share `ratio`, `second` the
// rest. Every stored ratio lies in [0.1, 0.9] (`valid_ratio`).
//
// Tree order is depth-first with `first` before `second`; splits are listed
// in pre-order (a split before the splits inside its `first`, those before
// the ones inside its `second`). Names are expected to be unique in a tree;
// operations that match a name act on every leaf bearing it, except where a
// single pane is looked up (`path_to`, `resize`, `neighbour`: the first).
//
// A layout ask (`Ask`) is the tree a client sends to create a whole
// arrangement of new panes at once; `layout_snapshot` turns a tree into the
// flat description clients draw from.
//
// Everything here is plain data: no locks, and no operation fails loudly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/siphash.hpp"

namespace brisel_mux::serve::layout {

using Json = base::json::Json;

// The axis a split divides. `Right`: the children lie side by side, `first`
// on the left (the width is divided). `Down`: `first` above `second`.
enum class Dir : uint8_t { Right = 0, Down = 1 };

// A side of a pane, for moves, focus changes and resizes.
enum class Toward : uint8_t { Left = 0, Right = 1, Up = 2, Down = 3 };

// ASCII letters are folded; the word is compared whole. `Right` for "right",
// "h", "left", "horizontal"; `Down` for "down", "v", "up", "vertical".
std::optional<Dir> parse_dir(std::string_view word);
// "right" or "down".
std::string_view dir_name(Dir dir);
// "left"/"west", "right"/"east", "up"/"north", "down"/"south".
std::optional<Toward> parse_toward(std::string_view word);

struct Rect {
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

inline constexpr Rect LAYOUT_AREA{0, 0, 10000, 10000};

// A ratio that may be stored: NaN and the infinities become 0.5, anything
// else is clamped to [0.1, 0.9].
float valid_ratio(float ratio);

// The two parts of `area` a split of `dir` at `ratio` gives. The first
// part's extent is round(ratio × extent) in 32-bit floating point, halves
// away from zero, so 0.5 over a width of 5 gives 3 and 2.
std::pair<Rect, Rect> divide(Rect area, Dir dir, float ratio);

// Steps from the root: 0 into `first`, 1 into `second`.
using Path = std::vector<uint8_t>;

struct PaneRect {
    std::string name;
    Rect rect;
    friend bool operator==(const PaneRect&, const PaneRect&) = default;
};

struct SplitPlace {
    std::string id;  // "split_0_root", "split_{i}_{path digits}"
    Path path;
    Rect rect;  // the rectangle the split divides
    float ratio = 0.5f;
    Dir dir = Dir::Right;
};

class Node {
public:
    struct Split;

    static Node pane(std::string name);
    // `ratio` goes through `valid_ratio`.
    static Node split(Dir dir, float ratio, Node first, Node second);

    Node(const Node& other);
    Node& operator=(const Node& other);
    Node(Node&&) noexcept;
    Node& operator=(Node&&) noexcept;
    ~Node();

    // The leaf's name, or nothing for a split.
    const std::string* pane_name() const;
    // The split, or nothing for a leaf.
    const Split* as_split() const;

    std::vector<std::string> panes() const;
    void collect_panes(std::vector<std::string>& out) const;
    bool contains(std::string_view name) const;
    std::optional<Path> path_to(std::string_view name) const;

    std::vector<PaneRect> rects(Rect area) const;
    std::vector<SplitPlace> splits(Rect area) const;

    // Every leaf named `target` becomes a split of `dir` with the target in
    // `first` and a new leaf `new_name` in `second`.
    Node split_at(std::string_view target, Dir dir, std::string_view new_name, float ratio) const;
    // The tree without the leaves named `name`; a split that lost one child
    // is replaced by the other. Nothing when no pane is left.
    std::optional<Node> remove(std::string_view name) const;
    // Leaves named `a` take the name `b` and the other way round.
    void swap(std::string_view a, std::string_view b);
    // Grows the pane toward `toward` by `amount` (negative shrinks) by moving
    // the nearest divider on that side. Whether a ratio changed by more than
    // 2^-23; false when the pane is missing or has no divider on that side.
    bool resize(std::string_view pane, Toward toward, float amount);
    // The pane beside `pane` on that side in `LAYOUT_AREA`: the smallest
    // gap, then the largest shared edge, then the byte-wise smallest name.
    std::optional<std::string> neighbour(std::string_view pane, Toward toward) const;

    // {"pane": name} or {"split", "ratio", "first", "second"} in that order;
    // the 32-bit ratio is widened, so 0.6 is written 0.6000000238418579.
    Json to_json() const;
    // Reads `to_json`'s form, with `parse_dir`'s synonyms; a missing or
    // non-numeric ratio is 0.5. Nothing on any malformed input.
    static std::optional<Node> from_json(const Json& value);

    // Feeds the tree's shape: a split as 1, 1 for `Right` or 0 for `Down`,
    // the ratio's bits little-endian, then `first` and `second`; a leaf as
    // 0, the name's bytes, 255.
    void hash_into(base::SipHasher& hasher) const;

    friend bool operator==(const Node& a, const Node& b);

private:
    Node() = default;
    void collect_rects(Rect area, std::vector<PaneRect>& out) const;
    void collect_splits(Rect area, Path& path, std::vector<SplitPlace>& out) const;

    std::variant<std::string, std::unique_ptr<Split>> v_;
};

struct Node::Split {
    Dir dir = Dir::Right;
    float ratio = 0.5f;
    Node first;
    Node second;
};

// What a client asks of one new pane; every part is optional.
struct PaneAsk {
    std::optional<std::string> label;  // absent when missing or empty
    std::optional<std::string> cwd;    // absent when missing or empty
    // From "argv", else "command": an array of strings only (an empty array
    // is a list; an array with any other element counts as missing).
    std::optional<std::vector<std::string>> argv;
    // The string entries of "env", in the client's order.
    std::vector<std::pair<std::string, std::string>> env;

    // Never fails: what does not fit is left unset.
    static PaneAsk parse(const Json& object);
    friend bool operator==(const PaneAsk&, const PaneAsk&) = default;
};

// Layout asks nest at most this deep (the root is at depth 0).
inline constexpr int MAX_ASK_DEPTH = 32;

// A layout a client asks for: a tree of `PaneAsk` leaves. Accepted forms of
// a node: {"type": "pane", ...}, {"type": "split", "direction", ...},
// {"pane": {...}} (any non-object value is a leaf with nothing set),
// {"split": "right", ...} and {"split": {"direction" or "dir", ...}}, each
// split with "ratio" (default 0.5), "first" and "second".
class Ask {
public:
    struct Split {
        Dir dir = Dir::Right;
        float ratio = 0.5f;  // already through `valid_ratio`
        std::unique_ptr<Ask> first;
        std::unique_ptr<Ask> second;
    };

    // The ask, or the first problem met as a text for the client, e.g. "a
    // split's direction is right or down". Nothing is partly built.
    static base::Result<Ask, std::string> parse(const Json& value);

    const PaneAsk* as_pane() const { return std::get_if<PaneAsk>(&v_); }
    const Split* as_split() const { return std::get_if<Split>(&v_); }

    // The leaves in tree order.
    std::vector<const PaneAsk*> leaves() const;
    // A tree of the same shape whose leaves take `names` in tree order; the
    // leaves past the end of `names` get the empty name.
    Node to_node(const std::vector<std::string>& names) const;

private:
    explicit Ask(PaneAsk pane) : v_(std::move(pane)) {}
    explicit Ask(Split split) : v_(std::move(split)) {}

    static base::Result<Ask, std::string> parse_at(const Json& value, int depth);
    static base::Result<Ask, std::string> parse_split(const Json& object, const Json* direction,
                                                      int depth);
    void collect_leaves(std::vector<const PaneAsk*>& out) const;
    Node build_node(const std::vector<std::string>& names, size_t& next) const;

    std::variant<PaneAsk, Split> v_;
};

// {"x", "y", "width", "height"} as unsigned integers.
Json rect_json(Rect rect);

// The flat description of a tab's layout over `LAYOUT_AREA`: "workspace_id",
// "tab_id", "zoomed" (false), "area", "focused_pane_id" (the first pane),
// "panes" with their rectangles and "splits" with their ids, directions,
// ratios and rectangles.
Json layout_snapshot(std::string_view workspace_id, std::string_view tab_id, const Node& tree);

}  // namespace brisel_mux::serve::layout
