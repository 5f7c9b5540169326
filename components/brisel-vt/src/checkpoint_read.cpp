// Reading a terminal checkpoint's hidden state. Forms and types only: what
// the values must be to fit a terminal is the restore's business.
#include <fmt/format.h>

#include <algorithm>

#include "brisel_vt/checkpoint.hpp"

namespace brisel_vt::term {

namespace link_table = kestrel_terminal::term::cell::link_table;
using base::json::JResult;
using base::json::Json;
using base::json::json_fail;
using kestrel_terminal::term::CheckpointRows;
using kestrel_terminal::term::cell::HyperlinkInner;

namespace {

constexpr std::array<std::string_view, 6> MEMBERS = {"version", "links",      "grids",
                                                     "palette", "cell_width", "cell_height"};

// One link: [id, uri], or {"id": ..., "uri": ...}.
JResult<HyperlinkInner> read_link(const Json& v) {
    const Json* id = nullptr;
    const Json* uri = nullptr;
    if (v.is_array()) {
        if (v.size() < 2) {
            return tl::unexpected(
                base::json::invalid_length(v.size(), "struct Link with 2 elements"));
        }
        if (v.size() > 2) return json_fail("trailing characters");
        id = &v[0];
        uri = &v[1];
    } else if (v.is_object()) {
        auto fields = base::json::Fields::open(v, "struct Link", {"id", "uri"}, false);
        if (!fields) return tl::unexpected(fields.error());
        id = fields->find("id");
        uri = fields->find("uri");
        if (!id) return json_fail("missing field `id`");
        if (!uri) return json_fail("missing field `uri`");
    } else {
        return tl::unexpected(base::json::invalid_type(v, "struct Link"));
    }
    auto id_text = base::json::as_string(*id);
    if (!id_text) return tl::unexpected(id_text.error());
    auto uri_text = base::json::as_string(*uri);
    if (!uri_text) return tl::unexpected(uri_text.error());
    return HyperlinkInner{std::move(*id_text), std::move(*uri_text)};
}

JResult<std::vector<HyperlinkInner>> read_links(const Json& v) {
    if (v.is_null()) return std::vector<HyperlinkInner>{};
    if (!v.is_array()) return tl::unexpected(base::json::invalid_type(v, "a sequence"));
    std::vector<HyperlinkInner> links;
    links.reserve(v.size());
    for (const Json& item : v) {
        auto link = read_link(item);
        if (!link) return tl::unexpected(link.error());
        links.push_back(std::move(*link));
    }
    return links;
}

JResult<std::vector<vetch::ansi::Rgb>> read_palette(const Json& v) {
    if (!v.is_array()) return tl::unexpected(base::json::invalid_type(v, "a sequence"));
    std::vector<vetch::ansi::Rgb> palette;
    palette.reserve(v.size());
    for (const Json& item : v) {
        auto rgb = kestrel_terminal::term::read_rgb(item);
        if (!rgb) return tl::unexpected(rgb.error());
        palette.push_back(*rgb);
    }
    return palette;
}

// Tags of the hidden state's own parts; those of the grid checkpoint inside
// are the grid reader's.
enum Tag : int {
    HIDDEN = CheckpointRows::LAST + 1,
    LINKS,
    PALETTE,
};

// Reads the hidden state while it is parsed: the grids' rows and cells, the
// links and the palette are read element by element as they complete. The
// links are loaded into the thread's table the moment their list closes, so
// that the cells after them can name links by index, as when the members
// are read in the order written.
class HiddenDetour final : public base::json::Detour {
public:
    template <class T>
    struct Taken {
        std::vector<T> items;
        std::optional<base::json::JsonError> error;  // the first element's that failed
    };

    int tag(int parent, bool parent_is_array, std::string_view key, size_t index,
            bool is_array) override {
        if (parent == ROOT) return HIDDEN;
        if (parent == HIDDEN) {
            size_t m =
                parent_is_array
                    ? index
                    : size_t(std::find(MEMBERS.begin(), MEMBERS.end(), key) - MEMBERS.begin());
            if (m >= MEMBERS.size()) return DISCARD;
            if (m == 1 && is_array) return LINKS;
            if (m == 2) return CheckpointRows::CHECKPOINT;
            if (m == 3 && is_array) return PALETTE;
            return NONE;
        }
        if (parent >= 1 && parent <= CheckpointRows::LAST) {
            return rows.tag(parent, parent_is_array, key, index, is_array);
        }
        return NONE;
    }
    bool takes(int tag) const override {
        if (tag == LINKS || tag == PALETTE) return true;
        return tag >= 1 && tag <= CheckpointRows::LAST && rows.takes(tag);
    }
    void take(int tag, Json&& element) override {
        if (tag == LINKS) {
            add(links, read_link(element));
        } else if (tag == PALETTE) {
            add(palette, kestrel_terminal::term::read_rgb(element));
        } else {
            rows.take(tag, std::move(element));
        }
    }
    void closed(int tag, Json& value) override {
        if (tag == LINKS) {
            if (!links.error) link_table::load(links.items);
            value = Json::binary({});
        } else if (tag == PALETTE) {
            value = Json::binary({});
        } else if (tag >= 1 && tag <= CheckpointRows::LAST) {
            rows.closed(tag, value);
        }
    }

    CheckpointRows rows{false};
    Taken<HyperlinkInner> links;
    Taken<vetch::ansi::Rgb> palette;

private:
    template <class T>
    static void add(Taken<T>& list, JResult<T>&& item) {
        if (list.error) return;
        if (!item) {
            list.error = item.error();
            list.items = {};
            return;
        }
        list.items.push_back(std::move(*item));
    }
};

// Reads member `index` of the record into `state`. Links are loaded into
// the thread's table at once, for the cells that follow; a list the parse
// has read already is only taken from the detour.
JResult<void> read_member(size_t index, const Json& v, HiddenState& state, HiddenDetour& detour) {
    auto fail = [](const base::json::JsonError& e) -> JResult<void> { return tl::unexpected(e); };
    switch (index) {
        case 0: {
            auto version = base::json::as_u16(v);
            if (!version) return fail(version.error());
            state.version = *version;
            break;
        }
        case 1: {
            if (v.is_binary()) {
                if (detour.links.error) return fail(*detour.links.error);
                state.links = std::move(detour.links.items);
                break;
            }
            auto links = read_links(v);
            if (!links) return fail(links.error());
            state.links = *links;
            link_table::load(std::move(*links));
            break;
        }
        case 2: {
            auto grids = kestrel_terminal::term::grid_checkpoint_from_json(v, detour.rows);
            if (!grids) return fail(grids.error());
            state.grids = std::move(*grids);
            break;
        }
        case 3: {
            if (v.is_binary()) {
                if (detour.palette.error) return fail(*detour.palette.error);
                state.palette = std::move(detour.palette.items);
                break;
            }
            auto palette = read_palette(v);
            if (!palette) return fail(palette.error());
            state.palette = std::move(*palette);
            break;
        }
        default: {
            auto size = base::json::as_u16(v);
            if (!size) return fail(size.error());
            (index == 4 ? state.cell_width : state.cell_height) = *size;
            break;
        }
    }
    return {};
}

}  // namespace

JResult<HiddenState> HiddenState::read(std::string_view text) {
    HiddenDetour detour;
    auto parsed = base::json::parse(text, base::json::DEFAULT_MAX_DEPTH, detour);
    if (!parsed) return tl::unexpected(parsed.error());
    const Json& v = *parsed;
    HiddenState state;
    if (v.is_array()) {
        if (v.size() < MEMBERS.size()) {
            return tl::unexpected(base::json::invalid_length(
                v.size(), fmt::format("struct HiddenState with {} elements", MEMBERS.size())));
        }
        if (v.size() > MEMBERS.size()) return json_fail("trailing characters");
        for (size_t i = 0; i < MEMBERS.size(); ++i) {
            if (auto r = read_member(i, v[i], state, detour); !r) return tl::unexpected(r.error());
        }
        return state;
    }
    auto fields = base::json::Fields::open(
        v, "struct HiddenState",
        {MEMBERS[0], MEMBERS[1], MEMBERS[2], MEMBERS[3], MEMBERS[4], MEMBERS[5]});
    if (!fields) return tl::unexpected(fields.error());
    // Members are read in the order written, so that a `links` written
    // after `grids` does not resolve the indexes before it.
    for (const auto& [key, value] : v.items()) {
        const auto at = std::find(MEMBERS.begin(), MEMBERS.end(), key);
        if (auto r = read_member(size_t(at - MEMBERS.begin()), value, state, detour); !r) {
            return tl::unexpected(r.error());
        }
    }
    for (std::string_view name : MEMBERS) {
        if (name != "links" && !fields->find(name)) {
            return json_fail(fmt::format("missing field `{}`", name));
        }
    }
    return state;
}

}  // namespace brisel_vt::term
