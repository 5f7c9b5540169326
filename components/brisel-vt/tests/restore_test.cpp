#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/json.hpp"
#include "brisel_vt/checkpoint.hpp"
#include "vt_term_fixture.hpp"

namespace brisel_vt::test {
namespace {

using base::json::Json;
using kestrel_terminal::Line;

constexpr uint64_t SCROLLBACK = 4;
constexpr uint16_t COLS = 6;
constexpr uint16_t ROWS = 3;
constexpr std::string_view ALT = "\x1b[?1049h";

std::string hidden_of(const VtTerm& t) {
    auto h =
        term::write_hidden_state(t.terminal(), t.palette().colors, t.cell_width(), t.cell_height());
    EXPECT_TRUE(h);
    return std::string(h->begin(), h->end());
}

base::Result<VtTerm> restore(std::string_view snapshot, std::string_view hidden,
                             uint64_t scrollback = SCROLLBACK, uint16_t cols = COLS,
                             uint16_t rows = ROWS) {
    return VtTerm::from_checkpoint(scrollback, cols, rows, base::as_bytes(snapshot),
                                   base::as_bytes(hidden), 5000);
}

// A primary screen with full history, wide and combining characters, a link,
// an underline colour, a wrapped line, a prompt mark and a saved cursor.
VtTerm rich_source() {
    VtTerm t(SCROLLBACK, COLS, ROWS);
    t.feed(
        "h1\r\nh2\r\nh3\r\nh4\r\none\r\ntwo\r\n\x1b]133;A\x07$ \xe4\xb8\xad"
        "e\xcc\x81\r\n");
    t.feed("\x1b]8;id=k;http://k/\x07link\x1b]8;;\x07 \x1b[4m\x1b[58;5;3mu\x1b[0mwrapped");
    t.feed(
        "\x1b[2;2H\x1b"
        "7\x1b[1;31m\x1b[3;4H");
    auto palette = term::Palette::default_palette();
    palette.colors[3] = term::Rgb{1, 2, 3};
    t.set_palette(palette);
    t.set_cell_size(9, 17);
    return t;
}

void expect_same_grids(const VtTerm& a, const VtTerm& b) {
    const auto& ta = a.terminal();
    const auto& tb = b.terminal();
    for (const auto* pair : {&ta.grid, &ta.inactive_grid}) {
        const auto& ga = *pair;
        const auto& gb = pair == &ta.grid ? tb.grid : tb.inactive_grid;
        ASSERT_EQ(ga.history_size(), gb.history_size());
        for (Line l = ga.topmost_line(); l <= ga.bottommost_line(); ++l) {
            EXPECT_EQ(ga[l], gb[l]) << "line " << l;
        }
        EXPECT_EQ(ga.cursor, gb.cursor);
        EXPECT_EQ(ga.saved_cursor, gb.saved_cursor);
        EXPECT_EQ(ga.display_offset(), gb.display_offset());
    }
}

TEST(Restore, BringsBackGridsCursorsPaletteAndCellSize) {
    VtTerm source = rich_source();
    ASSERT_EQ(source.terminal().grid.history_size(), SCROLLBACK);
    auto restored = restore("", hidden_of(source));
    ASSERT_TRUE(restored) << restored.error().message();
    expect_same_grids(source, *restored);
    EXPECT_EQ(restored->palette(), source.palette());
    EXPECT_EQ(restored->cell_width(), 9);
    EXPECT_EQ(restored->cell_height(), 17);
    EXPECT_EQ(restored->checksum(), source.checksum());
    EXPECT_EQ(restored->fed(), 5000u);
    EXPECT_EQ(restored->settled_through(), 5000u);
    EXPECT_FALSE(restored->answered_through());
    EXPECT_FALSE(restored->authoritative_replay());
    // The restored hidden state is the same again.
    EXPECT_EQ(hidden_of(*restored), hidden_of(source));
}

TEST(Restore, FirstRenderRepaintsAndNothingIsSelected) {
    VtTerm source = rich_source();
    auto restored = restore("", hidden_of(source));
    ASSERT_TRUE(restored);
    const auto& damage = restored->terminal().damage_state;
    EXPECT_TRUE(damage.full);
    EXPECT_EQ(damage.last_cursor, (kestrel_terminal::Point{0, 0}));
    ASSERT_EQ(damage.lines.size(), ROWS);
    for (const auto& d : damage.lines) EXPECT_FALSE(d.is_damaged());
    EXPECT_FALSE(restored->terminal().selection);
}

TEST(Restore, AlternateScreen) {
    VtTerm source(SCROLLBACK, COLS, ROWS);
    source.feed("a\r\nb\r\nc\r\nd\r\ne");
    source.feed(std::string(ALT) + "full\x1b[2;3H");
    auto restored = restore(ALT, hidden_of(source));
    ASSERT_TRUE(restored) << restored.error().message();
    expect_same_grids(source, *restored);
    EXPECT_EQ(screen_line(*restored, 2), " full");
    // Without the alternate screen in the replay, the grids do not fit.
    auto wrong = restore("", hidden_of(source));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "invalid grid checkpoint storage or screen mode");
}

TEST(Restore, ArrayFormAndWhiteSpaceAround) {
    VtTerm source = rich_source();
    auto doc = base::json::parse(hidden_of(source));
    ASSERT_TRUE(doc);
    Json array = Json::array();
    for (const char* k : {"version", "links", "grids", "palette", "cell_width", "cell_height"}) {
        array.push_back((*doc)[k]);
    }
    auto restored = restore("", " \n\t" + base::json::dump(array) + "\r\n ");
    ASSERT_TRUE(restored) << restored.error().message();
    expect_same_grids(source, *restored);
}

TEST(Restore, SizeAndBudgetAreCheckedFirst) {
    VtTerm source(SCROLLBACK, COLS, ROWS);
    const std::string h = hidden_of(source);
    const std::string exact = h + std::string(term::HIDDEN_STATE_BUDGET - h.size(), ' ');
    EXPECT_TRUE(restore("", exact));
    const std::string dims = "invalid checkpoint dimensions or hidden-state budget";
    EXPECT_EQ(restore("", exact + " ").error().message(), dims);
    EXPECT_EQ(restore("", "").error().message(), dims);
    EXPECT_EQ(restore("", h, SCROLLBACK, 1, ROWS).error().message(), dims);
    EXPECT_EQ(restore("", h, SCROLLBACK, COLS, 0).error().message(), dims);
}

TEST(Restore, AHugeScreenIsRefused) {
    VtTerm source(SCROLLBACK, COLS, ROWS);
    auto r = restore("", hidden_of(source), SCROLLBACK, 65535, 65535);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid grid checkpoint storage or screen mode");
}

TEST(Restore, SnapshotThatLeavesAnUpdateOpen) {
    VtTerm source(SCROLLBACK, COLS, ROWS);
    auto r = restore("\x1b[?2026hx", hidden_of(source));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "checkpoint unexpectedly opened a synchronized update");
}

struct Fault {
    std::string name;
    std::function<void(Json&)> change;
    std::string error;  // the start of the error text
};

Json& active_raw(Json& doc) {
    return doc["grids"]["active"]["raw"];
}

// The index in the ring of the live row `k` rows up from the bottom screen line.
size_t live_row(const Json& raw, size_t k) {
    return (raw["zero"].get<size_t>() + k) % raw["inner"].size();
}

size_t spare_row(const Json& raw) {
    return live_row(raw, raw["len"].get<size_t>());
}

TEST(Restore, RefusesDamagedHiddenStates) {
    const std::string storage = "invalid grid checkpoint storage or screen mode";
    const std::string cursor = "invalid grid checkpoint cursor";
    const std::string version = "incompatible checkpoint hidden-state version or palette";
    const std::string unreadable = "invalid checkpoint hidden state: ";
    auto blank_row = [](size_t cells) {
        Json row = Json::object();
        row["inner"] = Json::array();
        for (size_t i = 0; i < cells; ++i) row["inner"].push_back(Json::object());
        row["occ"] = 0;
        return row;
    };
    const std::vector<Fault> faults = {
        {"unknown member", [](Json& d) { d["extra"] = 1; },
         unreadable + "unknown field `extra`, expected one of"},
        {"missing grids", [](Json& d) { d.erase("grids"); }, unreadable + "missing field `grids`"},
        {"version 0", [](Json& d) { d["version"] = 0; }, version},
        {"version 5", [](Json& d) { d["version"] = 5; }, version},
        {"version not a number", [](Json& d) { d["version"] = "4"; }, unreadable + "invalid type"},
        {"palette of 268", [](Json& d) { d["palette"].erase(d["palette"].size() - 1); }, version},
        {"palette of 270", [](Json& d) { d["palette"].push_back(d["palette"][0]); }, version},
        {"bad palette entry", [](Json& d) { d["palette"][0]["r"] = 256; },
         unreadable + "invalid value"},
        {"alternate claimed", [](Json& d) { d["grids"]["alternate"] = true; }, storage},
        {"history past the scrollback",
         [&](Json& d) {
             Json& raw = active_raw(d);
             raw["len"] = raw["len"].get<size_t>() + 1;
         },
         storage},
        {"history on the alternate screen",
         [](Json& d) {
             Json& raw = d["grids"]["inactive"]["raw"];
             raw["inner"].push_back(raw["inner"][0]);
             raw["len"] = 3 + 1;
         },
         storage},
        {"row without cells",
         [&](Json& d) { active_raw(d)["inner"][spare_row(active_raw(d))] = blank_row(0); },
         storage},
        {"live row too short",
         [&](Json& d) { active_raw(d)["inner"][live_row(active_raw(d), 0)] = blank_row(COLS - 1); },
         storage},
        {"live row too long",
         [&](Json& d) { active_raw(d)["inner"][live_row(active_raw(d), 0)] = blank_row(COLS + 1); },
         storage},
        {"display offset past the history",
         [](Json& d) { d["grids"]["active"]["display_offset"] = SCROLLBACK + 1; }, storage},
        {"cursor below the screen",
         [](Json& d) { d["grids"]["active_cursor"]["point"]["line"] = ROWS; }, cursor},
        {"cursor above the screen",
         [](Json& d) { d["grids"]["active_cursor"]["point"]["line"] = -1; }, cursor},
        {"cursor past the last column",
         [](Json& d) { d["grids"]["active_cursor"]["point"]["column"] = COLS; }, cursor},
        {"saved cursor of the other screen",
         [](Json& d) { d["grids"]["inactive_saved"]["point"]["column"] = COLS; }, cursor},
        {"link index without links", [](Json& d) { d.erase("links"); },
         unreadable + "hyperlink index outside the link table"},
        {"links after grids",
         [](Json& d) {
             Json links = d["links"];
             d.erase("links");
             d["links"] = links;
         },
         unreadable + "hyperlink index outside the link table"},
    };
    VtTerm source = rich_source();
    auto base_doc = base::json::parse(hidden_of(source));
    ASSERT_TRUE(base_doc);
    for (const auto& f : faults) {
        Json doc = *base_doc;
        f.change(doc);
        auto r = restore("", base::json::dump(doc));
        ASSERT_FALSE(r) << f.name;
        EXPECT_EQ(r.error().message().substr(0, f.error.size()), f.error)
            << f.name << ": " << r.error().message();
    }
}

TEST(Restore, AcceptsTheEdgesOfEachLimit) {
    const std::vector<Fault> edges = {
        {"history equal to the scrollback", [](Json&) {}, ""},
        {"display offset equal to the history",
         [](Json& d) { d["grids"]["active"]["display_offset"] = SCROLLBACK; }, ""},
        {"cursor in the last cell",
         [](Json& d) {
             d["grids"]["active_cursor"]["point"] = Json::parse(R"({"line":2,"column":5})");
         },
         ""},
        {"spare rows of any width",
         [](Json& d) {
             Json& raw = active_raw(d);
             Json& row = raw["inner"][spare_row(raw)];
             row["inner"] = Json::array();
             for (int i = 0; i < 65535; ++i) row["inner"].push_back(Json::object());
             raw["inner"][live_row(raw, raw["len"].get<size_t>() + 1)]["inner"] =
                 Json::array({Json::object()});
         },
         ""},
    };
    VtTerm source(SCROLLBACK, COLS, ROWS);
    source.feed("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7");
    ASSERT_EQ(source.terminal().grid.history_size(), SCROLLBACK);
    auto base_doc = base::json::parse(hidden_of(source));
    ASSERT_TRUE(base_doc);
    for (const auto& e : edges) {
        Json doc = *base_doc;
        e.change(doc);
        auto r = restore("", base::json::dump(doc));
        EXPECT_TRUE(r) << e.name << ": " << (r ? "" : r.error().message());
    }
}

TEST(Restore, SyntaxFaultsNameThePlace) {
    VtTerm source(SCROLLBACK, COLS, ROWS);
    const std::string h = hidden_of(source);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {h + "x", "trailing characters"},
        {h.substr(0, h.size() - 1), ""},
        {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
        {"\"text\"", "invalid type"},
        {"[4,null]", "invalid length 2, expected struct HiddenState with 6 elements"},
        {"{\"version\":4,\"version\":4}", "duplicate field `version`"},
    };
    for (const auto& [text, part] : cases) {
        auto r = restore("", text);
        ASSERT_FALSE(r) << text.substr(0, 40);
        EXPECT_EQ(r.error().message().rfind("invalid checkpoint hidden state: ", 0), 0u);
        EXPECT_NE(r.error().message().find(part), std::string::npos) << r.error().message();
    }
}

// The hidden state is read while it is parsed. A text with several faults
// is refused for the one the members' reading order meets first: faults of
// the text itself, then an unknown member, then the members in the order
// written, then a missing one.
TEST(Restore, OfSeveralFaultsTheFirstInReadingOrderIsTold) {
    struct Case {
        const char* name;
        std::function<Json(const Json&)> make;
        std::string error;  // after "invalid checkpoint hidden state: "
    };
    auto bad_cell = [](Json d) {
        d["grids"]["active"]["raw"]["inner"][0]["inner"][0] = Json::object({{"c", "ab"}});
        return d;
    };
    auto in_order = [](const Json& d, std::initializer_list<const char*> keys) {
        Json out = Json::object();
        for (const char* k : keys) out[k] = d.at(k);
        return out;
    };
    const std::string bad_char = "invalid value: string \"ab\", expected a character";
    const std::vector<Case> cases = {
        {"bad link before a bad cell",
         [&](const Json& d) {
             Json e = bad_cell(d);
             e["links"][0][0] = 1;
             return e;
         },
         "invalid type: integer `1`, expected a string"},
        {"bad cell before a bad link",
         [&](const Json& d) {
             Json e = bad_cell(d);
             e["links"][0][0] = 1;
             return in_order(e,
                             {"version", "grids", "links", "palette", "cell_width", "cell_height"});
         },
         bad_char},
        {"unknown member after a bad link",
         [&](const Json& d) {
             Json e = d;
             e["links"][0][0] = 1;
             e["later"] = Json::array({Json::object({{"deep", Json::array({1, 2})}})});
             return e;
         },
         "unknown field `later`, expected one of"},
        {"bad palette entry before a missing size",
         [&](const Json& d) {
             Json e = d;
             e["palette"][1] = "red";
             e.erase("cell_height");
             return e;
         },
         "invalid type: string \"red\", expected struct Rgb"},
        {"bad version after a bad cell",
         [&](const Json& d) {
             Json e = bad_cell(d);
             e["version"] = "4";
             return in_order(e,
                             {"links", "grids", "version", "palette", "cell_width", "cell_height"});
         },
         bad_char},
        {"links not a list",
         [&](const Json& d) {
             Json e = d;
             e["links"] = Json::object();
             return e;
         },
         "invalid type: map, expected a sequence"},
        {"palette not a list",
         [&](const Json& d) {
             Json e = d;
             e["palette"] = Json::object({{"r", 1}});
             return e;
         },
         "invalid type: map, expected a sequence"},
        {"array form with a bad link",
         [&](const Json& d) {
             Json links = d["links"];
             links[0] = Json::array({"k"});
             return Json::array({d["version"], links, d["grids"], d["palette"], d["cell_width"],
                                 d["cell_height"]});
         },
         "invalid length 1, expected struct Link with 2 elements"},
    };
    VtTerm source = rich_source();
    auto doc = base::json::parse(hidden_of(source));
    ASSERT_TRUE(doc);
    for (const auto& c : cases) {
        auto r = restore("", base::json::dump(c.make(*doc)));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message().substr(0, 33 + c.error.size()),
                  "invalid checkpoint hidden state: " + c.error)
            << c.name << ": " << r.error().message();
    }
}

TEST(Restore, ArrayWithTooManyMembers) {
    VtTerm source(SCROLLBACK, COLS, ROWS);
    auto doc = base::json::parse(hidden_of(source));
    ASSERT_TRUE(doc);
    Json array = Json::array({(*doc)["version"], nullptr, (*doc)["grids"], (*doc)["palette"],
                              (*doc)["cell_width"], (*doc)["cell_height"]});
    EXPECT_TRUE(restore("", base::json::dump(array)));
    array.push_back(0);
    auto r = restore("", base::json::dump(array));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("trailing characters"), std::string::npos);
}

}  // namespace
}  // namespace brisel_vt::test
